// Staging one blob as its bytes arrive: the zstd frames are decompressed in
// a stream into a buffer the worker keeps, hashed as they come out, and
// written to the file's ".part", which becomes the staged file only when the
// blob had its exact size and the content its exact size and hash. Memory
// per worker stays a few MB however large the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "update/failure.h"
#include "update/ordered_file.h"
#include "update/manifest.h"
#include "update/sha256.h"

struct ZSTD_DCtx_s;

namespace qx::update {

// Decompressed bytes gathered before each write of the staged file.
constexpr std::size_t kStageWriteBytes = std::size_t{1} << 20;
// Longest zstd frame header: the content size is read from at most this.
constexpr std::size_t kFrameHeaderMaxBytes = 18;

// Where a chunk's content goes: a file being assembled, at an offset. A
// later place of the chunk in the same file names its first place there
// (`from`), read back when the file's end reaches it.
struct ChunkPlace {
  OrderedFile* file = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t from = kFirstPlace;
  static constexpr std::uint64_t kFirstPlace = ~std::uint64_t{0};
};

// One per download worker, reused for every blob it stages.
class BlobStager {
 public:
  BlobStager();
  ~BlobStager();  // compressed bytes being kept stay for a later run
  BlobStager(const BlobStager&) = delete;
  BlobStager& operator=(const BlobStager&) = delete;

  // False when the decompression context or buffer could not be had.
  bool usable() const;

  // Starts staging `file` at `target` (written as `target` + ".part"); the
  // folder is made through `folders`. False with "cannot write " + target.
  bool begin(const ManifestFile& file, const std::filesystem::path& target, platform::FolderCache& folders,
             Failure& error);
  // Starts staging one chunk of the file at `path` (named in messages): its
  // content goes to every place as it comes out (through each file's
  // reorder window, ordered_file.h), and finish() only
  // checks it (the file is checked whole once all its chunks are there).
  // `target` is the staged file, named when a write fails.
  void begin_chunk(const std::string& path, const std::filesystem::path& target, const ManifestChunk& chunk,
                   std::vector<ChunkPlace> places);
  // For a whole file's blob, after begin(): its compressed bytes are kept
  // at `partial` as they arrive, and what a cut download of it kept there
  // before is staged first, from disk. Returns how many bytes of the blob
  // are had so: the fetch asks only for the rest. Best effort: kept bytes
  // that do not decode start the blob afresh (the whole content's hash is
  // checked at finish() in every case), and a file that cannot be written
  // only means nothing is kept.
  std::uint64_t resume_from(const std::filesystem::path& partial, platform::FolderCache& folders);
  // The blob's next bytes. False once the blob is known to be bad (kind
  // DamagedBlob) or cannot be written (Disk): then failure() says why and
  // later bytes are ignored.
  bool feed(const char* data, std::size_t n);
  // After the last byte: the blob's size, the content's size and hash, then
  // the ".part" replaces the target. False with the failure.
  bool finish(Failure& error);
  // Gives up on the current blob (its ".part" stays, overwritten next time;
  // its kept compressed bytes stay for the next run unless they were bad).
  void abandon();
  // The worker's buffer (kStageWriteBytes), idle between blobs: local
  // copies use it instead of fresh memory each time.
  std::span<char> scratch() { return {out_.get(), out_ ? kStageWriteBytes : 0}; }

  const Failure& failure() const { return failure_; }
  std::uint64_t received() const { return received_; }

 private:
  // A fresh stream: counts, hash, decompression state, no failure.
  void restart();
  bool fail(FailureKind kind, const std::string& message);
  bool damaged();
  // A refused write of the target: DiskFull when the disk had no room.
  bool fail_write(bool out_of_space);
  bool not_its_size();
  bool decode(const char* data, std::size_t n, std::size_t& used);
  bool flush();
  bool finish_blob(Failure& error);
  // The kept compressed bytes: closed and left for a later run, or removed.
  void close_kept();
  void drop_kept();

  ZSTD_DCtx_s* dctx_ = nullptr;
  std::unique_ptr<char[]> out_;
  std::size_t fill_ = 0;  // decompressed bytes in out_ not yet written

  const ManifestFile* file_ = nullptr;
  ManifestFile chunk_;               // the chunk being staged, as a file
  std::vector<ChunkPlace> places_;   // empty: a whole file through writer_
  std::uint64_t written_ = 0;        // bytes written at the places
  std::filesystem::path target_;
  std::filesystem::path part_;
  platform::FileWriter writer_;
  Sha256 hash_{};
  std::uint64_t received_ = 0;  // compressed bytes fed
  std::uint64_t produced_ = 0;  // decompressed bytes
  std::uint64_t declared_ = 0;  // sum of the content sizes frames declared
  bool at_frame_start_ = true;
  bool saw_frame_ = false;  // an empty blob is no frame at all
  char header_[kFrameHeaderMaxBytes];
  std::size_t header_size_ = 0;
  Failure failure_;
  platform::FileWriter kept_;  // the compressed bytes, while keeping_
  std::filesystem::path kept_path_;
  bool keeping_ = false;
};

}  // namespace qx::update
