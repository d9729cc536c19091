// The signed release manifest: its schema and validation, the update key,
// the exact bytes that are signed, and the on-disk pair of a manifest file
// and its signature file. Also the pieces a publisher needs to produce them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "toml/value.h"
#include "update/failure.h"

namespace qx::update {

// One content-defined piece of a large file, served as its own blob.
struct ManifestChunk {
  std::string sha256;  // of the chunk's bytes; also its blob's name
  std::uint64_t size = 0;
  std::uint64_t zsize = 0;  // its blob's size
};

struct ManifestFile {
  std::string path;  // relative, UTF-8, '/' separators
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  // The file's blob; for a chunked file the sum of its chunks' blobs (the
  // text then has no zsize key, see manifest_to_toml).
  std::uint64_t zsize = 0;
  bool exec = false;
  std::vector<ManifestChunk> chunks;  // in file order; empty: one blob
};

// The setup program a release carries (an empty sha256: none), listed in
// the manifest's first four lines so that any later reader finds it even
// when it cannot read the rest: setup_sha256, setup_size, setup_zsize and
// setup_compat, the highest compat that program reads. Its blob is named by
// its sha256 like any file's.
struct CarriedSetup {
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t zsize = 0;
  std::int64_t compat = 0;
};

struct Manifest {
  CarriedSetup setup;
  std::string version;
  std::int64_t compat = 0;
  std::string kind;    // "server", "optional" or "critical"
  std::string target;  // the platform the release is built for
  std::vector<ManifestFile> files;
};

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// What every signature covers: this prefix, one zero byte, the manifest bytes.
inline constexpr char kSignedPrefix[] = "QXUPDATE-MANIFEST";

// Validates and parses a manifest text. `manifest` is reset first; on
// failure its content is unspecified.
bool parse_manifest(std::string_view text, Manifest& manifest, std::string& error);

// The Ed25519 key that signs manifests: QX_UPDATE_KEY when it holds exactly
// 64 hexadecimal digits, else the key built into the program.
void update_key(std::uint8_t key[kKeyBytes]);

// True exactly when the signature verifies over the signed message of `text`.
bool check_manifest_signature(const std::uint8_t key[kKeyBytes], std::string_view text,
                              const std::uint8_t signature[kSignatureBytes]);

// Checks the text's signature with the update key and only then parses it:
// text from the network is never parsed before it is known to be signed.
bool parse_signed_manifest(std::string_view text, const std::uint8_t signature[kSignatureBytes], Manifest& manifest,
                           std::string& error);
// The same, telling a signature that does not verify (BadSignature) from a
// signed text that is not a manifest this program takes (BadRelease).
bool parse_signed_manifest(std::string_view text, const std::uint8_t signature[kSignatureBytes], Manifest& manifest,
                           Failure& error);

// Reads a manifest file and its signature file, checks the signature with
// the update key and parses the manifest; `text` receives the file's bytes.
bool read_signed_manifest(const std::filesystem::path& manifest_file, const std::filesystem::path& signature_file,
                          Manifest& manifest, std::string& text, std::string& error);

// The carried setup program's four lines, exactly as read_carried_setup
// takes them; empty for none.
std::string carried_setup_lines(const CarriedSetup& setup);
// A strict line reader for those lines at the very start of a manifest
// text: each present, in order, one key = value per line ending in a line
// feed, no spaces or signs beyond those written. False when the text does
// not begin with them (`setup` is then reset).
bool read_carried_setup(std::string_view text, CarriedSetup& setup);

// Reads a signed manifest as a program that reads compat levels up to
// `readable` does: BadSignature before anything is read; NeedsNewerSetup
// when the release's compat (or, when the rest cannot be read, its carried
// setup's) is above `readable`; BadRelease for any other refusal. The
// carried setup is in `manifest.setup` whenever its lines are there.
bool read_release_manifest(std::string_view text, const std::uint8_t signature[kSignatureBytes],
                           std::int64_t readable, Manifest& manifest, Failure& error);

// The same after the signature was checked some other way (a listed key).
bool read_checked_release_manifest(std::string_view text, std::int64_t readable, Manifest& manifest,
                                   Failure& error);

// What a refused release says when it needs a newer setup program, and
// where to get one.
std::string needs_newer_setup_message(const std::string& version);

// The first file of the manifest that comes in chunks, or null.
const ManifestFile* first_chunked_file(const Manifest& manifest);

// Whether a manifest path may name a file of the installation: the
// installer and the publishing tool both judge paths by this one rule.
bool is_safe_relative_path(std::string_view path);

// Whether a manifest path is the engine's own folder `update` or lies below
// it, in any letter case: a release may put nothing there, not even a file
// of that name, which apply could never place over the folder.
bool is_engine_folder_path(std::string_view path);

// Whether one name of a path is a Windows device name (con, prn, aux, nul,
// conin$, conout$, com0-9, lpt0-9 and com/lpt with a superscript 1-3), in
// any letter case, alone or before an extension or spaces ("nul.txt",
// "com1 .log"): such a name opens the device, never a file.
bool is_reserved_device_name(std::string_view name);

// The signed message: kSignedPrefix, a zero byte, the text as is.
std::string signed_message(std::string_view manifest_text);

// A signature file's content: 128 lower-case hexadecimal digits and a line feed.
std::string signature_file_text(const std::uint8_t signature[kSignatureBytes]);
// Reads a signature file's content: trailing line feeds, carriage returns and
// spaces are dropped, the rest must be exactly 128 hexadecimal digits.
bool parse_signature_text(std::string_view text, std::uint8_t signature[kSignatureBytes]);

// The manifest's TOML form (root keys, then one [[files]] table per file,
// a chunked file's chunks as [[files.chunks]] tables after it), and its text
// as the TOML writer prints it. A chunked file has no zsize key: an
// installer that knows no chunks then refuses the manifest as it reads it,
// before it fetches or writes anything.
TomlTable manifest_to_toml(const Manifest& manifest);
std::string manifest_text(const Manifest& manifest);

}  // namespace qx::update
