// The publish command: walk, hash, compress new blobs, manifest, signature,
// snippet, answer.
#include "tools/release/publish.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "net/http.h"
#include "platform/name_case.h"
#include "platform/parallel.h"
#include "platform/utf8.h"
#include "tools/release/announce.h"
#include "tools/release/blob.h"
#include "tools/release/keylist.h"
#include "tools/release/keys.h"
#include "tools/release/parallel.h"
#include "tools/release/progress.h"
#include "tools/release/publish_plan.h"
#include "tools/release/site.h"
#include "update/apply.h"
#include "update/compat.h"
#include "update/file_io.h"
#include "update/limits.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// A file of the game folder: where it is, and what hashing learns.
struct GameFile : HashedFile {
  // The file's location on disk, built from the game folder as given; the inherited path is the
  // '/'-separated relative name that goes into the manifest.
  fs::path full;
  // walk_game reads this once, and it decides chunking and the needed compat before any hashing.
  // It stays 0 when the size cannot be read.
  std::uint64_t listed_size = 0;  // when the folder was walked
};

// Each option is checked in turn, stopping at the first bad one with a message that names the
// value and the accepted form. Compat and level are only range checks, and the base URL only has
// to parse.
bool check_options(const PublishOptions& o, std::string& error) {
  if (!is_release_version(o.version)) {
    error = "bad version: \"" + o.version + "\" (dot-separated numbers, at most " +
            std::to_string(kNameMaxBytes) + " characters)";
    return false;
  }
  if (!is_release_name(o.target)) {
    error = "bad target: \"" + o.target + "\" (letters, digits, '-' and '.')";
    return false;
  }
  if (!is_release_name(o.channel)) {
    error = "bad channel: \"" + o.channel + "\" (letters, digits, '-' and '.')";
    return false;
  }
  if (o.kind != "server" && o.kind != "optional" && o.kind != "critical") {
    error = "bad kind: \"" + o.kind + "\" (server, optional or critical)";
    return false;
  }
  if (o.compat < 0) {
    error = "bad compat: it must be greater than 0";
    return false;
  }
  // The level runs from kStoreLevel, which stores without compressing, up to the compressor's own
  // maximum.
  if (o.level < kStoreLevel || o.level > max_compression_level()) {
    error = "bad level: " + std::to_string(o.level) + " (0 stores, 1 to " +
            std::to_string(max_compression_level()) + " compress)";
    return false;
  }
  net::UrlParts url;
  if (!net::parse_url(o.base_url, url)) {
    error = "not a web address: " + o.base_url;
    return false;
  }
  return true;
}

// The game folder in path order, every name checked as the installer will.
bool walk_game(const fs::path& game, const fs::path& site, std::vector<GameFile>& files,
               std::string& error) {
  // Collects every regular file under game with its relative name and owner-exec bit, then sorts
  // and checks the names. The first problem refuses the whole walk; no file is skipped.
  std::error_code ec;
  if (!fs::is_directory(game, ec)) {
    error = "no game folder at " + utf8_name(game);
    return false;
  }
  const fs::path game_abs = fs::weakly_canonical(game, ec);
  const fs::path site_abs = fs::weakly_canonical(site, ec);
  // Both paths are made absolute so their components can be compared. If every component of the
  // game folder matches the start of the site folder, the site is the game folder or lies below
  // it, and its blobs would be walked as game files.
  auto [g, s] = std::mismatch(game_abs.begin(), game_abs.end(), site_abs.begin(), site_abs.end());
  if (g == game_abs.end()) {
    error = "the site folder lies inside the game folder";
    return false;
  }
  fs::recursive_directory_iterator it(game, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string relative, convert_error;
    // Names are made relative to the game folder and converted to UTF-8 first, so every later
    // check and message uses the manifest form.
    if (!path_to_utf8(entry.path().lexically_relative(game), relative, convert_error)) {
      error = "cannot publish a file whose name is not UTF-8 in " + utf8_name(entry.path().parent_path());
      return false;
    }
    // On Windows the native separators become '/', the form refused_path_reason and the manifest
    // expect; for example, bin\data\a.pak becomes bin/data/a.pak.
    if constexpr (fs::path::preferred_separator == '\\')
      std::replace(relative.begin(), relative.end(), '\\', '/');
    // Real folders are walked into but not listed. The iterator does not walk into a symlink to a
    // folder, so it falls to the check below, is not a regular file, and stops the walk.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) continue;
    if (!entry.is_regular_file(ec)) {
      error = "cannot publish " + relative + ": not a regular file";
      return false;
    }
    GameFile file;
    file.path = relative;
    file.full = entry.path();
    const auto perms = entry.status(ec).permissions();
    // Only the owner's execute bit counts, read from the status that follows links.
    file.exec = (perms & fs::perms::owner_exec) != fs::perms::none;
    files.push_back(std::move(file));
  }
  if (ec) {
    error = "cannot read the game folder " + utf8_name(game);
    return false;
  }
  // Sorting by byte order makes the manifest's file order and the case-clash report below
  // independent of the order in which the file system lists entries.
  std::sort(files.begin(), files.end(),
            [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
  if (files.empty()) {
    error = "no files to publish in " + utf8_name(game);
    return false;
  }
  // Names compared as Windows compares them (Unicode case too).
  std::map<std::u16string, const GameFile*> lower;
  // For each file in path order, the installer's path rules come first, then a case clash with an
  // earlier path, then the size limit. For example, with Data/A.pak and data/a.pak, Data/A.pak
  // sorts first, so data/a.pak is refused as differing only in case.
  for (GameFile& file : files) {
    std::string reason = refused_path_reason(file.path);
    // The key is stored only for the first file that has it, so every later clash names that first
    // path.
    auto [at, fresh] = lower.emplace(platform::name_case_key(file.path), &file);
    if (reason.empty() && !fresh) reason = "it differs from " + at->second->path + " only in case";
    if (reason.empty()) {
      const auto size = fs::file_size(file.full, ec);
      if (!ec && size > update::kChunkedFileMaxBytes) reason = "it is larger than 256 GiB";
      if (!ec) file.listed_size = size;
    }
    if (!reason.empty()) {
      error = "cannot publish " + file.path + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace

// Checks the total length and the installer's own folder, then each '/'-separated name, then the
// installer's rule, returning the first failure's message. For example, a//b gives an empty name,
// as does a leading or trailing '/'.
std::string refused_path_reason(std::string_view path) {
  if (path.size() > update::kPathMaxBytes)
    return "the path is longer than " + std::to_string(update::kPathMaxBytes) + " bytes";
  if (update::is_engine_folder_path(path)) return "the update folder belongs to the installer";
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    // With no further slash the count passed is npos, which takes the rest of the path; for
    // bin/game.exe the names are bin, then game.exe.
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty()) return "an empty name";
    if (name.front() == '.') return "names beginning with '.' are refused";
    if (name.back() == ' ' || name.back() == '.') return "names ending in a space or '.' are refused";
    // Bytes are read as unsigned so UTF-8 bytes of 0x80 and above pass the control-character test.
    for (unsigned char c : name) {
      if (c < 0x20 || std::string_view("\\:<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
        return "names holding control characters or any of \\ : < > \" | ? * are refused";
    }
    if (update::is_reserved_device_name(name)) return "Windows device names (con, nul, com1, lpt1, ...) are refused";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Whatever else the installer's own rule refuses.
  if (!update::is_safe_relative_path(path)) return "the installer refuses this path";
  return {};
}

// A file goes in chunks when it exceeds either the chosen threshold or the whole-file limit; a
// size exactly equal to either stays whole.
bool publish_in_chunks(std::uint64_t size, std::uint64_t chunk_above) {
  return size > chunk_above || size > update::kFileMaxBytes;
}

// Accepts 1.0.12. Refuses an empty string, a leading, trailing or doubled dot (.1, 1., 1..2), any
// other character, and anything longer than kNameMaxBytes.
bool is_release_version(std::string_view version) {
  if (version.empty() || version.size() > kNameMaxBytes) return false;
  std::size_t digits = 0;
  for (char c : version) {
    if (c == '.') {
      if (digits == 0) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Components are compared as 32-bit numbers; keep them well inside.
      if (++digits > 9) return false;
    } else {
      return false;
    }
  }
  return digits > 0;
}

std::int64_t needed_compat(bool any_chunked) {
  return any_chunked ? update::kChunkedCompat : update::kWholeFilesCompat;
}

// Every occurrence of the mark is scanned, overlapping ones included. Only those followed within
// ten bytes by one to nine digits and a ';' count. For example, mark then 3; gives 3, and mark
// then x; is skipped. Two valid marks are refused even if they hold the same number, and mark then
// 0; counts but is refused as naming no level.
bool read_readable_compat(std::string_view program, std::int64_t& compat, std::string& error) {
  // Only a mark with its digits and ';' counts: the bare prefix may occur
  // elsewhere in a program's bytes.
  const std::string_view mark = update::kReadableCompatMark;
  int found = 0;
  compat = 0;
  for (std::size_t at = program.find(mark); at != std::string_view::npos; at = program.find(mark, at + 1)) {
    const std::string_view rest = program.substr(at + mark.size(), 10);
    const std::size_t end = rest.find(';');
    if (end == std::string_view::npos || end == 0) continue;
    std::int64_t level = 0;
    bool digits = true;
    for (char c : rest.substr(0, end)) {
      if (c < '0' || c > '9') digits = false;
      else level = level * 10 + (c - '0');
    }
    if (!digits) continue;
    if (++found > 1) {
      error = "it carries more than one QX-READABLE-COMPAT mark";
      return false;
    }
    compat = level;
  }
  if (found == 0) {
    error = "it carries no QX-READABLE-COMPAT mark: is it a Quorvex Setup program?";
    return false;
  }
  if (compat <= 0) {
    error = "its QX-READABLE-COMPAT mark names no level";
    return false;
  }
  return true;
}

namespace {

// The carried setup program: read, its level from its mark, hashed, and its
// blob made when the site lacks it. Refused when it reads less than `compat`.
bool carry_setup(const PublishOptions& o, std::int64_t compat, update::CarriedSetup& setup, std::string& error) {
  // An empty program counts as unreadable, like one that cannot be read.
  std::string bytes;
  const std::string name = utf8_name(o.setup_file);
  if (!update::read_whole_file(o.setup_file, bytes) || bytes.empty()) {
    error = "cannot read the setup program " + name;
    return false;
  }
  if (bytes.size() > update::kFileMaxBytes) {
    error = "the setup program " + name + " is larger than 1 GiB";
    return false;
  }
  std::string why;
  if (!read_readable_compat(bytes, setup.compat, why)) {
    error = "cannot carry the setup program " + name + ": " + why;
    return false;
  }
  // For example, a program whose mark reads 1 cannot carry a release whose compat is 2.
  if (setup.compat < compat) {
    error = "the setup program " + name + " reads compat up to " + std::to_string(setup.compat) +
            ", below the " + std::to_string(compat) + " this release needs";
    return false;
  }
  setup.sha256 = update::sha256_hex(bytes);
  setup.size = bytes.size();
  fs::path blob;
  if (!site_path(o.site_dir, blob_relative(setup.sha256), blob, error)) return false;
  std::error_code ec;
  const std::uint64_t on_site = fs::file_size(blob, ec);
  // A blob already on the site is reused only when check_blob accepts it against the program's
  // size and hash; its size on disk becomes zsize.
  if (!ec && check_blob(blob, setup.size, setup.sha256, on_site) == BlobCheck::Ok) {
    setup.zsize = on_site;
    return true;
  }
  fs::create_directories(blob.parent_path(), ec);
  // Otherwise the blob is written from the file again, with one thread and no progress callback.
  // write_blob compares against the size and hash taken above, so a program replaced since the
  // read shows as Changed. The remaining failures fall to default.
  switch (write_blob(o.setup_file, {setup.size, setup.sha256}, blob, o.level, 1, {}, setup.zsize)) {
    case BlobWrite::Ok: return true;
    case BlobWrite::Changed: error = "the setup program " + name + " changed while it was being published"; return false;
    case BlobWrite::WriteFailed: error = "cannot write " + utf8_name(blob); return false;
    default: error = "cannot compress the setup program " + name; return false;
  }
}

}  // namespace

// Runs in a fixed order: options, key and signing plan, current announcement, walk, compat,
// carried setup, hashing, planning, compressing, manifest check, signing, and the writes. Every
// failing step returns before the manifest, signatures or answer are written.
bool publish(const PublishOptions& options, PublishSummary& summary, std::string& error,
             std::FILE* progress) {
  const auto start = std::chrono::steady_clock::now();
  // The summary is reset so a failed run leaves no figures from an earlier one.
  summary = PublishSummary{};
  if (!check_options(options, error)) return false;
  PublishOptions o = options;  // with the compat settled below
  // Trailing slashes are dropped, so a base given with or without a final '/' reads the same.
  std::string base = o.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  SecretKey key;
  if (!read_secret_key(o.key_file, key, error)) return false;
  SigningPlan signing;
  if (!plan_signing(o.site_dir, key, o.legacy_key_file, std::time(nullptr), signing, error)) return false;

  bool announced = false;
  Announcement current;
  if (!read_announcement(o.site_dir, o.target, o.channel, announced, current, error)) {
    if (!o.force) return false;
    error.clear();  // --force replaces an unreadable answer
    announced = false;
  }
  const std::string where = o.target + "/" + o.channel;
  Announcement next;
  {
    // Checked now, so that a refused announcement leaves the site as it was.
    AnnouncedRelease planned;
    // Only the version is filled in here; next is computed again at the end with the signed
    // release, overwriting this result.
    planned.version = o.version;
    if (!next_announcement(announced, current, base, planned, o.rollout, o.force, where, next, error)) return false;
  }

  std::vector<GameFile> files;
  if (!walk_game(o.game_dir, o.site_dir, files, error)) return false;
  {
    bool any_chunked = false;
    // Chunking is decided from the sizes read during the walk. With one file above chunk_above,
    // needed is kChunkedCompat and an explicit lower --compat is refused; with none, it is
    // kWholeFilesCompat.
    for (const GameFile& f : files) any_chunked = any_chunked || publish_in_chunks(f.listed_size, o.chunk_above);
    const std::int64_t needed = needed_compat(any_chunked);
    if (o.compat != kComputedCompat && o.compat < needed) {
      error = "--compat " + std::to_string(o.compat) + " is below the " + std::to_string(needed) +
              " this release needs: it has files in chunks";
      return false;
    }
    // Left at kComputedCompat, compat becomes exactly the needed level; an explicit higher value
    // is kept.
    if (o.compat == kComputedCompat) o.compat = needed;
  }
  update::CarriedSetup setup;
  // The setup is carried after compat is final, so the program is compared with the level the
  // manifest will declare.
  if (!o.setup_file.empty() && !carry_setup(o, o.compat, setup, error)) return false;
  const unsigned jobs = job_count(o.jobs);
  // The total only sizes the hashing progress bar.
  std::uint64_t total = 0;
  for (const GameFile& f : files) {
    std::error_code ec;
    total += fs::file_size(f.full, ec);
  }

  std::mutex error_mutex;
  // Workers report through fail. Under the mutex the first message wins and later ones are
  // dropped. It returns false, so a worker can end with return fail(...).
  auto fail = [&](std::string message) {
    std::lock_guard lock(error_mutex);
    if (error.empty()) error = std::move(message);
    return false;
  };

  // Hash everything first: a blob's name is its content's hash, and blobs
  // already on the site need not be made again. Large files are cut into
  // chunks on the way.
  {
    ProgressBar bar(progress, "hashing    ", total);
    const bool ok = platform::run_parallel(files.size(), jobs, [&](std::size_t i, std::size_t) {
      GameFile& f = files[i];
      // Decided from listed_size with the same test as the compat decision above, so the two
      // always agree.
      f.chunked = publish_in_chunks(f.listed_size, o.chunk_above);
      const BytesFn on_bytes = [&](std::uint64_t n) { bar.add(n); };
      // Hashing fills facts with the size and hash actually read; a chunked file also gets its
      // chunk list.
      if (!(f.chunked ? hash_file_chunks(f.full, f.facts, f.chunks, on_bytes) : hash_file(f.full, f.facts, on_bytes)))
        return fail("cannot read " + f.path);
      // A file that grew past its limit since the walk is reported as changed, rather than
      // published at a size the installer refuses.
      if (f.facts.size > (f.chunked ? update::kChunkedFileMaxBytes : update::kFileMaxBytes))
        return fail(f.path + " changed while it was being published");
      return true;
    });
    if (!ok) return false;
  }

  std::error_code dir_error;
  fs::create_directories(o.site_dir / "blobs", dir_error);
  // Only the blobs the site lacks are made.
  std::vector<HashedFile> hashed(files.begin(), files.end());
  std::string site_error;
  // A blob counts as present when its size on the site can be read, and that size becomes its
  // zsize. A bad site path records the first error and answers present so nothing is queued; the
  // publish stops right after planning.
  const OnSiteFn on_site = [&](const std::string& sha256, std::uint64_t& zsize) {
    fs::path blob;
    std::string path_error;
    if (!site_path(o.site_dir, blob_relative(sha256), blob, path_error)) {
      if (site_error.empty()) site_error = path_error;  // the first stops the publish below
      return true;
    }
    std::error_code ec;
    zsize = fs::file_size(blob, ec);
    return !ec;
  };
  PublishPlan plan = plan_publish(hashed, on_site);
  if (!site_error.empty()) {
    error = site_error;
    return false;
  }
  // The content size of the blobs still to make, which also sizes the compressing bar.
  summary.new_bytes = plan.new_bytes;
  std::vector<BlobItem>& blobs = plan.blobs;
  const std::vector<std::size_t>& todo = plan.todo;

  {
    ProgressBar bar(progress, "compressing", summary.new_bytes);
    // Compresses one planned blob into its content-addressed site path: a chunk is read from its
    // offset in its file, and a whole file uses the given thread count. Each result maps to a
    // message naming the file or blob.
    auto compress = [&](std::size_t j, int threads) {
      BlobItem& b = blobs[j];
      const GameFile& f = files[b.file];
      fs::path blob;
      std::string path_error;
      if (!site_path(o.site_dir, blob_relative(b.sha256), blob, path_error)) return fail(path_error);
      const FileFacts expected{b.size, b.sha256};
      const BytesFn on_bytes = [&](std::uint64_t n) { bar.add(n); };
      const BlobWrite result =
          b.chunk ? write_chunk_blob(f.full, b.offset, expected, blob, o.level, on_bytes, b.zsize)
                  : write_blob(f.full, expected, blob, o.level, threads, on_bytes, b.zsize);
      switch (result) {
        case BlobWrite::Ok: return true;
        case BlobWrite::ReadFailed: return fail("cannot read " + f.path);
        case BlobWrite::Changed: return fail(f.path + " changed while it was being published");
        case BlobWrite::WriteFailed: return fail("cannot write " + utf8_name(blob));
        case BlobWrite::CompressFailed: return fail("cannot compress " + f.path);
      }
      // Reached only for a result outside the cases listed above.
      return fail("cannot compress " + f.path);
    };
    // A file big enough to keep every core busy on its own gets them all;
    // the rest (chunks included) share the cores one blob per thread.
    std::size_t big = 0;
    while (big < todo.size() && jobs > 1 && !blobs[todo[big]].chunk && blobs[todo[big]].size >= kSplitFileBytes) {
      if (!compress(todo[big], static_cast<int>(jobs))) return false;
      ++big;
    }
    if (!platform::run_parallel(todo.size() - big, jobs,
                                [&](std::size_t k, std::size_t) { return compress(todo[big + k], 1); }))
      return false;
  }
  // Compressing set each new blob's zsize in plan.blobs, and finish_release copies these to the
  // files, the chunks and the summary.
  update::Manifest manifest = finish_release(o, plan, hashed, summary);
  manifest.setup = setup;
  const std::string text = update::manifest_text(manifest);
  {
    // Never publish what the installer would not take.
    update::Manifest check;
    std::string check_error;
    // The text is parsed back before signing, so nothing is signed or written when the parser
    // refuses it.
    if (!update::parse_manifest(text, check, check_error)) {
      error = "the installer would refuse this manifest: " + check_error;
      return false;
    }
  }
  const ReleaseSignatures signatures = sign_release(signing, key, text);
  const std::string& signature = signatures.signature;
  std::uint8_t signature_bytes[update::kSignatureBytes];
  // The hex signature becomes raw bytes for the signature file's own format.
  update::from_hex(signature, signature_bytes, sizeof signature_bytes);

  summary.manifest = manifest_relative(o.target, o.version);
  fs::path manifest_file, answer_file, none_file, snippet_file;
  if (!site_path(o.site_dir, summary.manifest, manifest_file, error) ||
      !site_path(o.site_dir, answer_relative(o.target, o.channel), answer_file, error) ||
      !site_path(o.site_dir, "updates/none.json", none_file, error) ||
      !site_path(o.site_dir, kSnippetName, snippet_file, error))
    return false;
  // The signature file sits beside the manifest, in the same folder.
  fs::path signature_file = manifest_file;
  signature_file.replace_filename("manifest.sig");
  fs::path key_signature_file;
  // A key signature file is made only when the signing plan produced a key.
  if (!signatures.key.empty() &&
      !site_path(o.site_dir, key_signature_relative(o.target, o.version, signatures.key), key_signature_file, error))
    return false;

  AnnouncedRelease release;
  release.required = o.kind == "critical" ? "critical" : "none";
  release.version = o.version;
  release.compat = o.compat;
  release.manifest = summary.manifest;
  release.signature = signature;
  release.key = signatures.key;
  release.key_signature = signatures.key_signature;
  // The announcement is recomputed with required, compat, manifest and signatures. The writes
  // below put the manifest and signatures before the answer that names them. A failed write
  // returns with the earlier files left in place.
  if (!next_announcement(announced, current, base, release, o.rollout, o.force, where, next, error)) return false;
  // The order matters to anyone serving or syncing the folder meanwhile.
  if (!write_atomically(manifest_file, text, error) ||
      !write_atomically(signature_file, update::signature_file_text(signature_bytes), error) ||
      (!key_signature_file.empty() && !write_atomically(key_signature_file, signatures.key_signature + "\n", error)) ||
      !write_atomically(none_file, no_release_json(), error) ||
      !write_atomically(snippet_file, nginx_snippet(), error) ||
      !write_atomically(answer_file, answer_json(next), error))
    return false;
  // Measured on the steady clock from entry, so wall-clock changes do not skew it.
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

// Builds one line, and the chunk clause appears only when some file went in chunks, e.g. published
// windows 1.0.12 on stable: 120 files, 7 new blobs, then sizes and duration.
std::string summary_line(const PublishOptions& o, const PublishSummary& s) {
  std::string chunks;
  if (s.chunked_files > 0) {
    chunks = std::to_string(s.chunked_files) + (s.chunked_files == 1 ? " file" : " files") + " in " +
             std::to_string(s.chunks) + " chunks, " + std::to_string(s.new_chunks) + " new (" +
             format_bytes(s.new_chunk_bytes) + " -> " + format_bytes(s.new_chunk_zbytes) + "), ";
  }
  return "published " + o.target + " " + o.version + " on " + o.channel + ": " +
         std::to_string(s.files) + " files, " + std::to_string(s.new_blobs) + " new blobs, " +
         format_bytes(s.bytes) + " -> " + format_bytes(s.zbytes) + " (new: " +
         format_bytes(s.new_bytes) + " -> " + format_bytes(s.new_zbytes) + "), " + chunks +
         format_duration(s.seconds);
}

}  // namespace qx::release
