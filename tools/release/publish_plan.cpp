// The publish plan: distinct blobs, the ones to make, the manifest.
#include "tools/release/publish_plan.h"

#include <algorithm>

namespace qx::release {

// Files are walked in order, asking for each whole file's blob or each chunk's blob at its running
// offset. want keeps the first holder of each hash, asks on_site once per distinct hash, and
// queues the missing ones. Two identical files yield one blob and one call.
PublishPlan plan_publish(const std::vector<HashedFile>& files, const OnSiteFn& on_site) {
  PublishPlan plan;
  auto want = [&](const std::string& sha256, std::size_t file, std::uint64_t offset, std::uint64_t size,
                  bool chunk) {
    if (!plan.blob_of.emplace(sha256, plan.blobs.size()).second) return;
    plan.blobs.push_back({sha256, file, offset, size, chunk, 0});
    // For a present blob on_site writes the site's size into zsize; a missing one keeps 0 until
    // compressed.
    if (!on_site(sha256, plan.blobs.back().zsize)) {
      plan.todo.push_back(plan.blobs.size() - 1);
      plan.new_bytes += size;
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const HashedFile& f = files[i];
    if (!f.chunked) {
      want(f.facts.sha256, i, 0, f.facts.size, false);
      continue;
    }
    std::uint64_t offset = 0;
    for (const update::ManifestChunk& c : f.chunks) {
      want(c.sha256, i, offset, c.size, true);
      offset += c.size;
    }
  }
  // Largest first, and stable, so blobs of equal size keep their first-held order.
  std::stable_sort(plan.todo.begin(), plan.todo.end(),
                   [&](std::size_t a, std::size_t b) { return plan.blobs[a].size > plan.blobs[b].size; });
  return plan;
}

update::Manifest finish_release(const PublishOptions& o, const PublishPlan& plan, std::vector<HashedFile>& files,
                                PublishSummary& summary) {
  // at() finds every hash here because plan_publish added each file's hash or chunk hashes to
  // blob_of.
  const auto zsize_of = [&](const std::string& sha256) { return plan.blobs[plan.blob_of.at(sha256)].zsize; };
  for (HashedFile& f : files) {
    if (f.chunked) {
      f.zsize = 0;
      for (update::ManifestChunk& c : f.chunks) {
        c.zsize = zsize_of(c.sha256);
        f.zsize += c.zsize;
      }
      ++summary.chunked_files;
    } else {
      f.zsize = zsize_of(f.facts.sha256);
    }
    // bytes and zbytes count every file, so identical files each add their size, while the new
    // figures below count each distinct blob once.
    summary.bytes += f.facts.size;
    summary.zbytes += f.zsize;
  }
  // Counts distinct chunk blobs, each bool adding 0 or 1.
  for (const BlobItem& b : plan.blobs) summary.chunks += b.chunk;
  for (std::size_t j : plan.todo) {
    const BlobItem& b = plan.blobs[j];
    summary.new_zbytes += b.zsize;
    if (b.chunk) {
      ++summary.new_chunks;
      summary.new_chunk_bytes += b.size;
      summary.new_chunk_zbytes += b.zsize;
    }
  }
  summary.new_bytes = plan.new_bytes;
  summary.new_blobs = plan.todo.size();
  summary.files = files.size();

  update::Manifest manifest;
  manifest.version = o.version;
  manifest.compat = o.compat;
  manifest.kind = o.kind;
  manifest.target = o.target;
  for (const HashedFile& f : files)
    manifest.files.push_back({f.path, f.facts.size, f.facts.sha256, f.zsize, f.exec, f.chunks});
  return manifest;
}

}  // namespace qx::release
