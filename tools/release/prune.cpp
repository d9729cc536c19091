// The prune command: decide what stays from the answers and the kept
// manifests, then remove release folders first and blobs after them.
#include "tools/release/prune.h"

#include <algorithm>
#include <map>

#include "tools/release/publish.h"
#include "update/apply.h"
#include "update/file_io.h"
#include "update/manifest.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Orders versions newest first by update::compare_versions rather than by their text.
bool newer_first(const std::string& a, const std::string& b) { return update::compare_versions(a, b) > 0; }

// Only exactly 64 lower-case hex digits count; any other file in blobs/ is neither kept nor
// removed.
bool is_blob_name(const std::string& name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Folder names below dir that pass `keep_name`, sorted.
std::vector<std::string> names_in(const fs::path& dir, bool want_dirs, bool (*keep_name)(std::string_view)) {
  // An error, or a missing dir, ends the listing early without failing, giving fewer names or
  // none.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
    const std::string name = utf8_name(it->path().filename());
    if (is_dir == want_dirs && keep_name(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::uint64_t bytes_below(const fs::path& path) {
  std::uint64_t total = 0;
  std::error_code ec;
  // Sums regular file sizes; an error ends the walk, so the figure can be low.
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

bool answer_name(std::string_view name) {
  // Takes "<name>.json" whose stem is a release name; the length test rejects a bare ".json".
  return name.size() > 5 && name.substr(name.size() - 5) == ".json" && is_release_name(name.substr(0, name.size() - 5));
}

}  // namespace

// keep = 1, versions 1.0 to 1.3, a channel announcing 1.1: the newest overall gives 1.3, the
// channel gives 1.1, so 1.2 and 1.0 go. With a rollout, the channel's count starts below the
// rollout's version, not the latest's.
std::set<std::string> versions_to_keep(const std::vector<std::string>& versions,
                                       const std::vector<Announcement>& channels, std::size_t keep) {
  std::vector<std::string> sorted = versions;
  std::sort(sorted.begin(), sorted.end(), newer_first);
  std::set<std::string> kept;
  for (std::size_t i = 0; i < sorted.size() && i < keep; ++i) kept.insert(sorted[i]);
  for (const Announcement& a : channels) {
    kept.insert(a.version);
    const std::string& top = a.has_rollout ? a.rollout.version : a.version;
    if (a.has_rollout) kept.insert(a.rollout.version);
    std::size_t taken = 0;
    for (const std::string& v : sorted) {
      if (taken == keep) break;
      if (update::compare_versions(v, top) > 0) continue;
      kept.insert(v);
      ++taken;
    }
  }
  return kept;
}

bool prune(const PruneOptions& o, PruneSummary& summary, std::string& error) {
  summary = PruneSummary{};
  // keep 0 is refused, since it would leave a target with no unannounced release.
  if (o.keep < 1) {
    error = "--keep must be at least 1";
    return false;
  }
  const fs::path releases = o.site_dir / "releases";
  std::error_code ec;
  if (!fs::is_directory(releases, ec)) {
    error = "no releases on the site " + utf8_name(o.site_dir);
    return false;
  }
  std::set<std::string> used_blobs;
  std::vector<fs::path> doomed_releases;
  // Marks every blob a manifest uses: the setup program, each unchunked file's hash and each
  // chunk's hash. Any failure sets error and stops before anything is removed.
  auto use_manifest = [&](const std::string& relative) {
    fs::path file;
    std::string text;
    update::Manifest manifest;
    std::string why;
    if (!site_path(o.site_dir, relative, file, error)) return false;
    if (!update::read_whole_file(file, text) || !update::parse_manifest(text, manifest, why)) {
      error = "cannot read the kept manifest " + relative + (why.empty() ? "" : ": " + why) + "; nothing removed";
      return false;
    }
    if (!manifest.setup.sha256.empty()) used_blobs.insert(manifest.setup.sha256);  // the carried setup program
    for (const update::ManifestFile& f : manifest.files) {
      if (f.chunks.empty()) used_blobs.insert(f.sha256);
      for (const update::ManifestChunk& c : f.chunks) used_blobs.insert(c.sha256);
    }
    return true;
  };

  std::set<std::string> targets;
  // Targets from both folders, so a target with answers but no release folder still gets its
  // announced manifests' blobs kept.
  for (const std::string& t : names_in(releases, true, is_release_name)) targets.insert(t);
  for (const std::string& t : names_in(o.site_dir / "updates", true, is_release_name)) targets.insert(t);
  for (const std::string& target : targets) {
    std::vector<Announcement> channels;
    for (const std::string& file : names_in(o.site_dir / "updates" / fs::path(target), false, answer_name)) {
      bool found = false;
      Announcement a;
      // The ".json" suffix is cut off to give the channel's name.
      if (!read_announcement(o.site_dir, target, file.substr(0, file.size() - 5), found, a, error)) {
        error += "; nothing removed";
        return false;
      }
      if (!found) continue;
      // An answer may name its manifest anywhere on the site: keep that too.
      if (!use_manifest(a.manifest) || (a.has_rollout && !use_manifest(a.rollout.manifest))) return false;
      channels.push_back(std::move(a));
    }
    const fs::path target_dir = releases / fs::path(target);
    std::vector<std::string> versions;
    for (const std::string& v : names_in(target_dir, true, is_release_version)) {
      // A folder without its manifest is no release (or one being published).
      if (fs::is_regular_file(target_dir / fs::path(v) / "manifest.toml", ec)) versions.push_back(v);
    }
    // Only versions whose folder holds a manifest take part.
    const std::set<std::string> kept = versions_to_keep(versions, channels, o.keep);
    // Newest first, so the summary lists removals in that order.
    std::sort(versions.begin(), versions.end(), newer_first);
    for (const std::string& v : versions) {
      if (kept.count(v)) {
        ++summary.kept_releases;
        // Each kept release's blobs are marked; a manifest that cannot be read aborts while
        // nothing has yet been removed.
        if (!use_manifest(manifest_relative(target, v))) return false;
        continue;
      }
      doomed_releases.push_back(target_dir / fs::path(v));
      summary.releases.push_back("releases/" + target + "/" + v);
    }
  }
  std::vector<fs::path> doomed_blobs;
  // A lambda without captures converts to the function pointer names_in takes.
  for (const std::string& name : names_in(o.site_dir / "blobs", false, [](std::string_view n) {
         return is_blob_name(std::string(n));
       })) {
    if (used_blobs.count(name)) {
      ++summary.kept_blobs;
      continue;
    }
    doomed_blobs.push_back(o.site_dir / "blobs" / name);
    summary.blobs.push_back(blob_relative(name));
  }
  // Sizes are summed before removal, so a dry run reports the same figure.
  for (const fs::path& p : doomed_releases) summary.bytes += bytes_below(p);
  for (const fs::path& p : doomed_blobs) summary.bytes += fs::file_size(p, ec);
  // A dry run returns with the summary filled and the site untouched.
  if (o.dry_run) return true;

  // Release folders first: a manifest never names blobs that are gone.
  for (const fs::path& p : doomed_releases) {
    // On failure, folders removed before this one stay removed.
    fs::remove_all(p, ec);
    if (ec) {
      error = "cannot remove " + utf8_name(p);
      return false;
    }
  }
  for (const fs::path& p : doomed_blobs) {
    // remove returns false without an error code when the blob is already gone; only a real error
    // stops the loop.
    if (!fs::remove(p, ec) && ec) {
      error = "cannot remove " + utf8_name(p);
      return false;
    }
  }
  return true;
}

}  // namespace qx::release
