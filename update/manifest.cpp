// Manifest validation, the update key and Ed25519 checks (libsodium's
// verifier: the same RFC 8032 check, stricter about small-order keys and
// non-canonical encodings, which honest signatures never use).
#include "update/manifest.h"

#include <sodium.h>

#include <cstdlib>
#include <set>

#include "build_settings.h"
#include "platform/name_case.h"
#include "platform/utf8.h"
#include "toml/reader.h"
#include "toml/writer.h"
#include "update/file_io.h"
#include "update/limits.h"
#include "update/release_key.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// Only A to Z are changed. Every other byte, including multi-byte UTF-8 sequences, is copied as it
// is.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Exactly 64 characters of 0-9 and a-f. Upper case is refused, so each digest has only one
// accepted spelling.
bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Refuses an empty segment (from "a//b" or a trailing slash) and any segment starting with '.',
// which covers ".", ".." and the volume area's name. Also refuses a trailing space or dot, device
// names, control bytes and the listed characters. Backslash and colon are checked on the whole
// path by the caller.
bool is_safe_segment(std::string_view seg) {
  if (seg.empty() || seg.front() == '.' || seg.back() == ' ' || seg.back() == '.') return false;
  if (is_reserved_device_name(seg)) return false;
  for (char ch : seg) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return false;
    switch (c) {
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// A chunked file's chunk list: a non-empty array of tables, every chunk but
// the last kChunkMinBytes to kChunkListedMaxBytes long, the last 1 to
// kChunkListedMaxBytes, the sizes adding up to the file's (at most
// kChunkedFileMaxBytes), each blob at most kChunkBlobMaxBytes. Sets the
// file's zsize to the sum of its chunks' blobs.
// `why` says what is wrong, naming the chunk by its 1-based number.
bool read_chunks(const TomlValue& value, ManifestFile& f, std::string& why) {
  if (value.kind != TomlKind::Array || !value.array || value.array->empty()) {
    why = "its chunk list is not a list of chunks";
    return false;
  }
  // A missing size reads as -1, which the cast turns into 2^64-1, so it fails here as well.
  if (f.size > kChunkedFileMaxBytes) {
    why = "its size is missing or over 256 GiB";
    return false;
  }
  // Each chunk but the last is at least kChunkMinBytes, which bounds the count
  // before anything is read.
  const std::size_t count = value.array->size();
  // The array is not empty here, so count - 1 cannot wrap. With a 300 KiB file, 300 KiB / 128 KiB
  // is 2, so at most 3 chunks pass.
  if (count - 1 > f.size / kChunkMinBytes) {
    why = "it lists more chunks than its size allows";
    return false;
  }
  f.chunks.reserve(count);
  std::uint64_t sum = 0, zsum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TomlValue& element = (*value.array)[i];
    const std::string which = "chunk " + std::to_string(i + 1) + " of " + std::to_string(count);
    if (element.kind != TomlKind::Table || !element.table) {
      why = which + " is not a table";
      return false;
    }
    const TomlTable& t = *element.table;
    ManifestChunk c;
    c.sha256 = toml_get_string(t, "sha256", "");
    // A missing size or zsize reads as -1 and becomes the largest uint64_t, which the range checks
    // below refuse.
    c.size = static_cast<std::uint64_t>(toml_get_integer(t, "size", -1));
    c.zsize = static_cast<std::uint64_t>(toml_get_integer(t, "zsize", -1));
    const bool last = i + 1 == count;
    const std::uint64_t least = last ? 1 : kChunkMinBytes;
    // Both fields are tested together, and the message names the sha256 if that is bad, else the
    // zsize.
    if (!is_lower_hex_digest(c.sha256) || c.zsize > kChunkBlobMaxBytes) {
      why = which + (is_lower_hex_digest(c.sha256) ? " has a bad zsize" : " has a bad sha256");
      return false;
    }
    if (c.size < least || c.size > kChunkListedMaxBytes) {
      why = which + " is " + std::to_string(static_cast<std::int64_t>(c.size)) + " bytes; " +
            (last ? "the last chunk is 1 byte to 4 MiB" : "every chunk but the last is 128 KiB to 4 MiB");
      return false;
    }
    // No overflow is possible: the count is bounded above and each size is at most 4 MiB.
    sum += c.size;
    zsum += c.zsize;
    f.chunks.push_back(std::move(c));
  }
  if (sum != f.size) {
    why = "its chunks add up to " + std::to_string(sum) + " bytes, not its size";
    return false;
  }
  // The file's zsize comes only from its chunks. parse_manifest refuses a chunked entry that also
  // gives its own zsize.
  f.zsize = zsum;
  return true;
}

// The function-local static runs sodium_init once, even with several threads. A failure is kept,
// so every later check then fails.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// Only the part before the first dot counts, with trailing spaces removed, so "CON.txt", "nul
// .log" and "Aux" all match. COM and LPT match when followed by one digit 0 to 9 or by one of the
// three listed two-byte sequences.
bool is_reserved_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = ascii_lower(base);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (lower == device) return true;
  }
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Separators are forward slashes only. A backslash or colon anywhere refuses the path, and so does
// a leading slash, a length over 240 bytes, or any unsafe segment.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > kPathMaxBytes || path.front() == '/') return false;
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_safe_segment(seg)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Compares only the first segment, ASCII case-insensitively, so "Update/x" and a bare "update" are
// both refused.
bool is_engine_folder_path(std::string_view path) {
  const std::string head = ascii_lower(path.substr(0, path.find('/')));
  return head == "update";
}

// The output is reset first, but on failure it may still hold the fields read before the error.
bool parse_manifest(std::string_view text, Manifest& manifest, std::string& error) {
  manifest = Manifest{};
  if (text.size() > kManifestMaxBytes) {
    error = "the manifest is too big";
    return false;
  }
  CarriedSetup setup;
  // The setup lines are checked for their fixed form only when the text starts with "setup_". They
  // are also ordinary TOML keys, so toml_parse reads them as well.
  if (text.starts_with("setup_") && !read_carried_setup(text, setup)) {
    error = "the manifest's setup program lines are not valid";
    return false;
  }
  TomlDocument doc = toml_parse(text);
  if (!doc.error.empty()) {
    error = "the manifest is not valid: " + doc.error;
    return false;
  }
  const TomlTable& root = doc.root;
  manifest.version = toml_get_string(root, "version", "");
  manifest.compat = toml_get_integer(root, "compat", 0);
  manifest.kind = toml_get_string(root, "kind", "");
  manifest.target = toml_get_string(root, "target", "");
  const bool kind_ok = manifest.kind == "server" || manifest.kind == "optional" || manifest.kind == "critical";
  if (manifest.version.empty() || manifest.compat <= 0 || !kind_ok || manifest.target.empty()) {
    error = "the manifest lacks its version, compat, kind or target";
    return false;
  }
  manifest.setup = std::move(setup);
  const TomlArray* files = toml_get_array(root, "files");
  // A manifest without a files array is valid and lists no files.
  if (!files) return true;
  // Paths are unique as Windows compares names: two that differ only in
  // case, Unicode case too, would be one file there. And no file's name is
  // also a folder of another ("data" and "data/x" cannot both be).
  std::set<std::u16string> seen, folders;
  // Path keys are case-folded. With "data/x" then "data": the first puts "data" in folders, so the
  // second fails. In the other order, "data" is already in seen when "data/x" checks its prefix.
  // An exact repeat fails on insert.
  const auto fits = [&seen, &folders](const std::u16string& key) {
    if (folders.count(key) || !seen.insert(key).second) return false;
    for (std::size_t slash = key.find(u'/'); slash != std::u16string::npos; slash = key.find(u'/', slash + 1)) {
      std::u16string folder = key.substr(0, slash);
      if (seen.count(folder)) return false;
      folders.insert(std::move(folder));
    }
    return true;
  };
  manifest.files.reserve(files->size());
  for (const TomlValue& element : *files) {
    if (element.kind != TomlKind::Table || !element.table) {
      error = "the manifest's files are not valid";
      return false;
    }
    const TomlTable& t = *element.table;
    ManifestFile f;
    f.path = toml_get_string(t, "path", "");
    f.size = static_cast<std::uint64_t>(toml_get_integer(t, "size", -1));
    f.sha256 = toml_get_string(t, "sha256", "");
    f.zsize = static_cast<std::uint64_t>(toml_get_integer(t, "zsize", -1));
    f.exec = toml_get_boolean(t, "exec", false);
    // fits() runs only when the path is safe and outside the update folder, so refused paths never
    // enter the sets.
    bool bad = !is_safe_relative_path(f.path) || is_engine_folder_path(f.path) ||
               !fits(platform::name_case_key(f.path)) || !is_lower_hex_digest(f.sha256);
    std::string why;
    if (!bad) {
      const TomlValue* chunks = toml_find(t, "chunks");
      // A chunked entry must not also carry a zsize. A whole-file entry needs a size and zsize of
      // at most 1 GiB each, so a missing one fails.
      bad = chunks ? toml_find(t, "zsize") != nullptr || !read_chunks(*chunks, f, why)
                   : f.size > kFileMaxBytes || f.zsize > kFileMaxBytes;
    }
    if (bad) {
      error = "the manifest has a bad file: " + f.path;
      if (!why.empty()) error += " (" + why + ")";
      return false;
    }
    manifest.files.push_back(std::move(f));
  }
  return true;
}

const ManifestFile* first_chunked_file(const Manifest& manifest) {
  for (const ManifestFile& f : manifest.files) {
    if (!f.chunks.empty()) return &f;
  }
  return nullptr;
}

// The environment key is used only when it decodes to a full key; otherwise the built-in one is
// used.
void update_key(std::uint8_t key[kKeyBytes]) {
  const char* env = std::getenv("QX_UPDATE_KEY");
  if (env && from_hex(env, key, kKeyBytes)) return;
  from_hex(QX_BUILTIN_UPDATE_KEY, key, kKeyBytes);  // checked at configure time
}

// sizeof kSignedPrefix counts the terminator, so the reserve also covers the zero byte. The
// appended prefix leaves the terminator out.
std::string signed_message(std::string_view manifest_text) {
  std::string message;
  message.reserve(sizeof kSignedPrefix + manifest_text.size());
  message.append(kSignedPrefix, sizeof kSignedPrefix - 1);
  message.push_back('\0');
  message.append(manifest_text);
  return message;
}

// Returns false without verifying if libsodium failed to start.
bool check_manifest_signature(const std::uint8_t key[kKeyBytes], std::string_view text,
                              const std::uint8_t signature[kSignatureBytes]) {
  if (!sodium_ready()) return false;
  const std::string message = signed_message(text);
  return crypto_sign_ed25519_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                             message.size(), key) == 0;
}

// parse_signature_text trims trailing LF, CR and spaces, so a file written this way, or edited to
// end in CRLF, reads back.
std::string signature_file_text(const std::uint8_t signature[kSignatureBytes]) {
  return to_hex(signature, kSignatureBytes) + "\n";
}

bool parse_signature_text(std::string_view text, std::uint8_t signature[kSignatureBytes]) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return from_hex(text, signature, kSignatureBytes);
}

// A missing manifest, a missing signature file or a malformed one all give the same "no manifest
// at" error.
bool read_signed_manifest(const std::filesystem::path& manifest_file, const std::filesystem::path& signature_file,
                          Manifest& manifest, std::string& text, std::string& error) {
  const bool have_text = read_whole_file(manifest_file, text);
  std::string sig_text;
  SignatureFile signature;
  const bool have_sig = read_whole_file(signature_file, sig_text) && parse_signature_file(sig_text, signature);
  if (!have_text || !have_sig) {
    std::filesystem::path shown = manifest_file;
    std::string where;
    if (path_to_utf8(shown.make_preferred(), where, error)) {
      error = "no manifest at " + where;
    }
    return false;
  }
  manifest = Manifest{};
  if (!check_stored_signature(text, signature, error)) return false;
  return parse_manifest(text, manifest, error);
}

// The signature is checked before parsing, so text that fails it never reaches the TOML reader.
bool parse_signed_manifest(std::string_view text, const std::uint8_t signature[kSignatureBytes], Manifest& manifest,
                           std::string& error) {
  manifest = Manifest{};
  std::uint8_t key[kKeyBytes];
  update_key(key);
  if (!check_manifest_signature(key, text, signature)) {
    error = "the manifest's signature is wrong";
    return false;
  }
  return parse_manifest(text, manifest, error);
}

// Sorts failures into BadSignature and BadRelease; the parse reason is kept as the message.
bool parse_signed_manifest(std::string_view text, const std::uint8_t signature[kSignatureBytes], Manifest& manifest,
                           Failure& error) {
  manifest = Manifest{};
  std::uint8_t key[kKeyBytes];
  update_key(key);
  if (!check_manifest_signature(key, text, signature))
    return error.fail(FailureKind::BadSignature, "the manifest's signature is wrong");
  if (!parse_manifest(text, manifest, error.message)) return error.fail(FailureKind::BadRelease, error.message);
  return true;
}

// A zsize is written only for whole-file entries, matching what parse_manifest accepts. The
// carried setup is left out; manifest_text adds it.
TomlTable manifest_to_toml(const Manifest& manifest) {
  TomlTable root;
  toml_set(root, "version", toml_string(manifest.version));
  toml_set(root, "compat", toml_integer(manifest.compat));
  toml_set(root, "kind", toml_string(manifest.kind));
  toml_set(root, "target", toml_string(manifest.target));
  TomlValue files = toml_array();
  files.array->reserve(manifest.files.size());
  for (const ManifestFile& f : manifest.files) {
    TomlValue t = toml_table();
    toml_set(*t.table, "path", toml_string(f.path));
    toml_set(*t.table, "size", toml_integer(static_cast<std::int64_t>(f.size)));
    toml_set(*t.table, "sha256", toml_string(f.sha256));
    if (f.chunks.empty()) toml_set(*t.table, "zsize", toml_integer(static_cast<std::int64_t>(f.zsize)));
    toml_set(*t.table, "exec", toml_boolean(f.exec));
    if (!f.chunks.empty()) {
      TomlValue chunks = toml_array();
      chunks.array->reserve(f.chunks.size());
      for (const ManifestChunk& c : f.chunks) {
        TomlValue ct = toml_table();
        toml_set(*ct.table, "sha256", toml_string(c.sha256));
        toml_set(*ct.table, "size", toml_integer(static_cast<std::int64_t>(c.size)));
        toml_set(*ct.table, "zsize", toml_integer(static_cast<std::int64_t>(c.zsize)));
        chunks.array->push_back(std::move(ct));
      }
      toml_set(*t.table, "chunks", std::move(chunks));
    }
    files.array->push_back(std::move(t));
  }
  toml_set(root, "files", std::move(files));
  return root;
}

// The setup lines must come first, because read_carried_setup reads them only from the start of
// the text.
std::string manifest_text(const Manifest& manifest) {
  return carried_setup_lines(manifest.setup) + toml_write(manifest_to_toml(manifest));
}

namespace {

// This order is required: read_carried_setup takes the four keys line by line in exactly this
// sequence.
constexpr std::string_view kSetupKeys[] = {"setup_sha256", "setup_size", "setup_zsize", "setup_compat"};

// One "key = value\n" line at `at`; moves `at` past it.
bool take_line(std::string_view text, std::size_t& at, std::string_view key, std::string_view& value) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  std::string_view line = text.substr(at, end - at);
  // The key must be followed by exactly " = ". A line with no closing line feed fails, so the
  // fourth setup line needs one.
  if (!line.starts_with(key) || line.substr(key.size(), 3) != " = ") return false;
  value = line.substr(key.size() + 3);
  at = end + 1;
  return true;
}

// A decimal without sign or leading zero, below 2^62.
bool take_number(std::string_view digits, std::uint64_t& n) {
  // At most 18 digits, so the value stays under 10^18 with no overflow. A lone "0" passes but
  // "007" fails, so each number has one spelling.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return false;
  n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

std::string carried_setup_lines(const CarriedSetup& setup) {
  // An empty sha256 means no carried setup, and no lines are written.
  if (setup.sha256.empty()) return {};
  return std::string(kSetupKeys[0]) + " = \"" + setup.sha256 + "\"\n" + std::string(kSetupKeys[1]) + " = " +
         std::to_string(setup.size) + "\n" + std::string(kSetupKeys[2]) + " = " + std::to_string(setup.zsize) +
         "\n" + std::string(kSetupKeys[3]) + " = " + std::to_string(setup.compat) + "\n";
}

// The quoted digest is 66 characters: 64 hex digits between two quotes. Sizes must be 1 byte to 1
// GiB, and compat must not be zero.
bool read_carried_setup(std::string_view text, CarriedSetup& setup) {
  setup = CarriedSetup{};
  std::size_t at = 0;
  std::string_view value[4];
  for (int i = 0; i < 4; ++i)
    if (!take_line(text, at, kSetupKeys[i], value[i])) return false;
  std::uint64_t size = 0, zsize = 0, compat = 0;
  const std::string_view quoted = value[0];
  if (quoted.size() != 66 || quoted.front() != '"' || quoted.back() != '"' ||
      !is_lower_hex_digest(quoted.substr(1, 64)) || !take_number(value[1], size) || size == 0 ||
      size > kFileMaxBytes || !take_number(value[2], zsize) || zsize == 0 || zsize > kFileMaxBytes ||
      !take_number(value[3], compat) || compat == 0)
    return false;
  setup.sha256 = std::string(quoted.substr(1, 64));
  setup.size = size;
  setup.zsize = zsize;
  setup.compat = static_cast<std::int64_t>(compat);
  return true;
}

std::string needs_newer_setup_message(const std::string& version) {
  return (version.empty() ? std::string("this release") : "release " + version) +
         " needs a newer Quorvex Setup: get it from " + QX_WEBSITE_URL;
}

// Checks the signature with the update key, then applies the same reading and compatibility rules
// as read_checked_release_manifest.
bool read_release_manifest(std::string_view text, const std::uint8_t signature[kSignatureBytes],
                           std::int64_t readable, Manifest& manifest, Failure& error) {
  manifest = Manifest{};
  std::uint8_t key[kKeyBytes];
  update_key(key);
  if (!check_manifest_signature(key, text, signature))
    return error.fail(FailureKind::BadSignature, "the manifest's signature is wrong");
  return read_checked_release_manifest(text, readable, manifest, error);
}

// The setup lines are read by their fixed form even when the TOML body is not readable. With
// readable 3, a failed parse and setup_compat 4 gives NeedsNewerSetup; with setup_compat 3 it
// gives BadRelease with the parse reason.
bool read_checked_release_manifest(std::string_view text, std::int64_t readable, Manifest& manifest,
                                   Failure& error) {
  manifest = Manifest{};
  CarriedSetup setup;
  const bool carried = read_carried_setup(text, setup);
  std::string why;
  if (!parse_manifest(text, manifest, why)) {
    manifest = Manifest{};
    manifest.setup = setup;
    // A format this program cannot read at all: the carried setup's level
    // says whether a newer program would.
    if (carried && setup.compat > readable) return error.fail(FailureKind::NeedsNewerSetup, needs_newer_setup_message({}));
    return error.fail(FailureKind::BadRelease, why);
  }
  // A manifest that parses but has a compat above readable is still refused, and the message names
  // its version.
  if (manifest.compat > readable)
    return error.fail(FailureKind::NeedsNewerSetup, needs_newer_setup_message(manifest.version));
  return true;
}

}  // namespace qx::update
