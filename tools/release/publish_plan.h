// Planning a publish: the blobs a release needs (one per distinct content,
// whole file or chunk, shared by every file and release that holds it),
// which of them the site lacks, and, once all are there, each file's blob
// sizes, the summary's figures and the manifest. Pure: publish.cpp walks,
// hashes, compresses and writes around it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/release/blob.h"
#include "tools/release/publish.h"
#include "update/manifest.h"

namespace qx::release {

// A game file once hashed (and cut into chunks when it goes in chunks).
struct HashedFile {
  std::string path;  // relative, '/' separators, UTF-8
  bool exec = false;
  FileFacts facts;
  bool chunked = false;
  std::vector<update::ManifestChunk> chunks;
  std::uint64_t zsize = 0;  // filled by finish_release
};

// One blob to have on the site: a whole file, or a chunk of one.
struct BlobItem {
  std::string sha256;
  std::size_t file = 0;  // a file that holds this content
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool chunk = false;
  std::uint64_t zsize = 0;  // known for a blob on the site, else once made
};

struct PublishPlan {
  std::vector<BlobItem> blobs;                            // in the order files first hold them
  std::unordered_map<std::string, std::size_t> blob_of;  // sha256 -> index in blobs
  std::vector<std::size_t> todo;  // the blobs to make, large first so the pool does not end waiting on one
  std::uint64_t new_bytes = 0;    // content of the blobs to make
};

// Whether the site has the blob of this sha256, and its size.
using OnSiteFn = std::function<bool(const std::string& sha256, std::uint64_t& zsize)>;

PublishPlan plan_publish(const std::vector<HashedFile>& files, const OnSiteFn& on_site);

// Once every blob has its zsize: the files' and chunks' zsizes, the
// summary's counts, and the release's manifest.
update::Manifest finish_release(const PublishOptions& options, const PublishPlan& plan,
                                std::vector<HashedFile>& files, PublishSummary& summary);

}  // namespace qx::release
