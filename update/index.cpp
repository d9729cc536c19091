// The local file index in `update/index.toml`: loading, asking, saving.
#include "update/index.h"

#include "platform/file_ops.h"
#include "platform/file_time.h"
#include "toml/reader.h"
#include "toml/writer.h"
#include "update/file_io.h"
#include "update/layout.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// Subtracted so that index times count from that epoch; 6,437,664,001 Unix seconds gives
// 1,000,000,000.
constexpr std::int64_t kSeconds1970To2174 = 6'437'664'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

// The sum is done in unsigned arithmetic, so an out-of-range product wraps instead of overflowing
// a signed value; it is then cast back.
std::int64_t index_time(std::int64_t unix_seconds) {
  // Wrapping arithmetic: times far outside the range only need to stay distinct.
  const auto v = (static_cast<std::uint64_t>(unix_seconds) - static_cast<std::uint64_t>(kSeconds1970To2174)) *
                 static_cast<std::uint64_t>(kNanosPerSecond);
  return static_cast<std::int64_t>(v);
}

FileIndex load_file_index(const std::filesystem::path& install) {
  return load_file_index_from(UpdateFolder{install}.index());
}

// Each failure returns the empty index: unreadable file, parse error, no "files" array. Elements
// that are not tables are skipped. Missing keys default, so an entry without a path lands under ""
// with size and time 0.
FileIndex load_file_index_from(const std::filesystem::path& file) {
  FileIndex index;
  std::string text;
  if (!read_whole_file(file, text)) return index;
  const TomlDocument doc = toml_parse(text);
  if (!doc.error.empty()) return index;
  const TomlArray* files = toml_get_array(doc.root, "files");
  if (!files) return index;
  for (const TomlValue& element : *files) {
    if (element.kind != TomlKind::Table || !element.table) continue;
    const TomlTable& t = *element.table;
    FileIndexEntry& e = index[toml_get_string(t, "path", "")];  // a later duplicate wins
    e.size = toml_get_integer(t, "size", 0);
    e.time = toml_get_integer(t, "time", 0);
    e.sha256 = toml_get_string(t, "sha256", "");
  }
  return index;
}

// changed is only ever set, never cleared, so a caller can pass one flag through many calls and
// save once.
std::string indexed_sha256(FileIndex& index, const std::filesystem::path& install, const std::string& manifest_path,
                           bool& changed) {
  std::filesystem::path file;
  std::string error;
  FileStamp stamp;
  // A missing file, or a path that cannot be converted, returns empty and leaves the index
  // untouched.
  if (!native_file_path(install, manifest_path, file, error) || !file_stamp(file, stamp)) return {};
  const auto size = static_cast<std::int64_t>(stamp.size);
  const std::int64_t time = index_time(stamp.modified);
  auto it = index.find(manifest_path);
  // Size and time must both match; a touched file of the same size still gets hashed again.
  if (it != index.end() && it->second.size == size && it->second.time == time) return it->second.sha256;
  FileIndexEntry& e = index[manifest_path];
  e.size = size;
  e.time = time;
  // A failed read records an empty hash under the current stamp, so it is not retried until the
  // file's size or time changes.
  e.sha256 = sha256_file_hex(file);
  changed = true;
  return e.sha256;
}

// "a/b/c.pak" asks about "a/b"; a path with no '/' asks about "", the install folder itself.
bool FolderPresence::holds(std::string_view manifest_path) {
  const std::size_t slash = manifest_path.rfind('/');
  return folder(slash == std::string_view::npos ? std::string() : std::string(manifest_path.substr(0, slash)));
}

// Parents are resolved first and every answer is cached, false ones included: for "a/b", "" and
// "a" are looked up once, and once a parent is missing no child is looked up on disk.
bool FolderPresence::folder(const std::string& manifest_folder) {
  if (const auto it = known_.find(manifest_folder); it != known_.end()) return it->second;
  bool there = false;
  if (manifest_folder.empty()) {
    there = platform::entry_kind(install_) == platform::EntryKind::Folder;
  } else {
    const std::size_t slash = manifest_folder.rfind('/');
    std::filesystem::path native;
    std::string error;
    there = folder(slash == std::string::npos ? std::string() : manifest_folder.substr(0, slash)) &&
            native_file_path(install_, manifest_folder, native, error) &&
            platform::entry_kind(native) == platform::EntryKind::Folder;
  }
  known_.emplace(manifest_folder, there);
  return there;
}

void save_file_index(const std::filesystem::path& install, const FileIndex& index, bool durable) {
  const UpdateFolder u{install};
  platform::make_folders(u.root());
  save_file_index_to(u.index(), index, durable);
}

// Entries are written as an array of tables in map order; the write's result is dropped.
void save_file_index_to(const std::filesystem::path& file, const FileIndex& index, bool durable) {
  TomlTable root;
  TomlValue files = toml_array();
  files.array->reserve(index.size());
  for (const auto& [path, e] : index) {
    TomlValue t = toml_table();
    toml_set(*t.table, "path", toml_string(path));
    toml_set(*t.table, "size", toml_integer(e.size));
    toml_set(*t.table, "time", toml_integer(e.time));
    toml_set(*t.table, "sha256", toml_string(e.sha256));
    files.array->push_back(std::move(t));
  }
  toml_set(root, "files", std::move(files));
  const std::string text = toml_write(root);
  if (durable) {
    write_file_durably(file, text);
  } else {
    write_file_atomically(file, text);
  }
}

}  // namespace qx::update
