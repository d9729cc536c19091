// The publish plan without a game folder or a site: one blob per distinct
// content, only the missing ones made (largest first), and the figures and
// manifest once every blob has its size.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/release/publish_plan.h"

namespace qx::release {
namespace {

// A file published whole, whose blob is named by its content hash.
HashedFile whole(const std::string& path, const std::string& sha, std::uint64_t size) {
  HashedFile f;
  f.path = path;
  f.facts = {size, sha};
  return f;
}

// A chunked file: its chunks' sizes add up to its size, and its whole hash is a made-up string,
// since its blobs come only from its chunks.
HashedFile chunked(const std::string& path, const std::vector<std::pair<std::string, std::uint64_t>>& chunks) {
  HashedFile f;
  f.path = path;
  f.chunked = true;
  for (const auto& [sha, size] : chunks) {
    f.chunks.push_back({sha, size, 0});
    f.facts.size += size;
  }
  f.facts.sha256 = "whole-" + path;
  return f;
}

TEST(PublishPlan, SharedContentIsOneBlobAndOnlyMissingOnesAreMade) {
  const std::vector<HashedFile> files = {
      whole("a.txt", "s1", 10), whole("copy-of-a.txt", "s1", 10), whole("b.bin", "s2", 500),
      chunked("data.pck", {{"c1", 100}, {"c2", 300}, {"c1", 100}}), whole("small", "s3", 1)};
  const std::map<std::string, std::uint64_t> site = {{"s2", 77}, {"c1", 40}};
  // The site lookup returns true, with the blob's compressed size, when the site has that blob.
  const PublishPlan plan = plan_publish(files, [&](const std::string& sha, std::uint64_t& zsize) {
    const auto it = site.find(sha);
    if (it == site.end()) return false;
    zsize = it->second;
    return true;
  });
  std::vector<std::string> blobs, todo;
  for (const BlobItem& b : plan.blobs) blobs.push_back(b.sha256 + "@" + std::to_string(b.file) + "+" +
                                                       std::to_string(b.offset) + (b.chunk ? " chunk" : ""));
  for (std::size_t j : plan.todo) todo.push_back(plan.blobs[j].sha256);
  // One blob per distinct hash, in first-seen order, each naming the file index and offset where
  // it first appears. copy-of-a.txt and the second c1 at offset 400 add none.
  EXPECT_EQ(blobs, (std::vector<std::string>{"s1@0+0", "s2@2+0", "c1@3+0 chunk", "c2@3+100 chunk", "s3@4+0"}));
  // Largest first: c2 at 300 bytes, then s1 at 10, then s3 at 1.
  EXPECT_EQ(todo, (std::vector<std::string>{"c2", "s1", "s3"})) << "the site's blobs are not made again";
  EXPECT_EQ(plan.new_bytes, 300u + 10u + 1u);
  // A blob found on the site keeps the compressed size the lookup gave.
  EXPECT_EQ(plan.blobs[plan.blob_of.at("s2")].zsize, 77u);
}

TEST(PublishPlan, FinishedReleaseCarriesEveryBlobSize) {
  std::vector<HashedFile> files = {whole("a.txt", "s1", 10), chunked("data.pck", {{"c1", 100}, {"c1", 100}}),
                                   whole("b.txt", "s1", 10)};
  files[0].exec = true;
  PublishPlan plan = plan_publish(files, [](const std::string& sha, std::uint64_t& zsize) {
    zsize = 5;
    return sha == "c1";  // on the site already
  });
  for (std::size_t j : plan.todo) plan.blobs[j].zsize = 7;  // as made
  PublishOptions o;
  o.version = "1.2";
  o.target = "windows";
  PublishSummary summary;
  const update::Manifest m = finish_release(o, plan, files, summary);
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.version, "1.2");
  EXPECT_EQ(m.target, "windows");
  EXPECT_TRUE(m.files[0].exec);
  EXPECT_EQ(m.files[0].zsize, 7u);
  // Two c1 entries of 5 each.
  EXPECT_EQ(m.files[1].zsize, 10u) << "a chunked file's blobs are its chunks'";
  EXPECT_EQ(m.files[1].chunks[1].zsize, 5u);
  EXPECT_EQ(m.files[2].zsize, 7u);
  EXPECT_EQ(summary.files, 3u);
  // bytes and zbytes count every file entry: 10 + 200 + 10 = 220 and 7 + 10 + 7 = 24, although s1
  // is one blob.
  EXPECT_EQ(summary.bytes, 220u);
  EXPECT_EQ(summary.zbytes, 24u);
  EXPECT_EQ(summary.new_blobs, 1u);
  EXPECT_EQ(summary.new_bytes, 10u);
  EXPECT_EQ(summary.new_zbytes, 7u);
  EXPECT_EQ(summary.chunked_files, 1u);
  // chunks counts distinct chunks: c1 once, and it is already on the site.
  EXPECT_EQ(summary.chunks, 1u);
  EXPECT_EQ(summary.new_chunks, 0u);
}

}  // namespace
}  // namespace qx::release
