// Staging's download workers: the unit of work (a whole file's content or
// one chunk), the state the workers of one staging share, and the fetch
// every item makes. Internal to staging (staging.cpp, chunk_assembly.cpp).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "update/blob_stream.h"
#include "update/failure.h"
#include "update/fetch_stream.h"
#include "update/index.h"
#include "update/limits.h"
#include "update/manifest.h"
#include "update/ordered_file.h"
#include "update/stage_plan.h"

namespace qx::update {

// A chunked file being assembled in its ".part" from chunks that arrive in
// any order; checked whole and renamed once its last chunk is written.
struct ChunkedTarget {
  const ManifestFile* file = nullptr;
  std::filesystem::path target, part;
  platform::PositionalFile out;
  std::unique_ptr<OrderedFile> ordered;  // every write of `out` goes through it
  bool resumed = false;                 // the ".part" of an earlier run was kept
  std::atomic<std::size_t> missing{0};  // chunk places not yet written
};

// One download: a content with the files that share it, or one chunk of
// chunked files.
struct WorkItem {
  const BlobJob* blob = nullptr;    // set for a whole file's content
  const ChunkJob* chunk = nullptr;  // else this
  std::string url;                  // the blob fetched; empty when the content is already staged
  std::uint64_t held = 0;           // bytes a whole-body fetch holds in memory for it
  std::string path;                 // the file a failure names
  bool resumable = false;           // a large blob: its compressed bytes are kept as they arrive
  std::uint64_t kept = 0;           // bytes of it a cut download kept (counted as completed)
};

// The state shared by the download workers of one staging.
struct StageWork {
  std::mutex mutex;
  std::condition_variable room;  // signalled when in-flight memory is released
  std::vector<BlobJob> jobs;     // one per distinct content still to stage
  ReorderWindow reorder{kReorderWindowBytes};  // pieces of chunked files that came early (outlives `targets`)
  std::vector<std::unique_ptr<ChunkedTarget>> targets;  // chunked files being staged
  std::vector<ChunkJob> chunk_jobs;
  std::vector<WorkItem> items;  // the downloads: jobs, then the chunk jobs no local copy served
  std::size_t next = 0;
  bool stopped = false;
  Failure error;
  std::vector<std::uint64_t> in_flight;  // bytes received, per worker
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t held = 0;  // bytes a whole-body fetch holds for the items in flight
  std::uint64_t budget = 0;
  bool streaming = false;  // bodies arrive piece by piece: nothing is held
  FileIndex staged;        // what was verified, by manifest path (see UpdateFolder::staged_index)
  bool chunks_marked = false;  // UpdateFolder::chunks_arrived is written

  std::filesystem::path install;
  const StreamFetchFn* fetch = nullptr;
  const RangeFetchFn* resume_fetch = nullptr;  // null: a cut download starts again whole
  std::string blob_base;
  std::filesystem::path files_dir;
  const ProgressFn* progress = nullptr;
  platform::FolderCache folders;

  // Caller holds the mutex.
  void report() const;
  // Caller holds the mutex: the staged copy verified as `f`, by its stamp.
  void record(const std::filesystem::path& file, const ManifestFile& f);
};

// The download items of the planned jobs; what cut downloads kept of them
// counts as completed.
void list_blob_items(StageWork& w);
// The chunk fetches' items, after those of the jobs.
void list_chunk_items(StageWork& w, const std::vector<const ChunkJob*>& chunk_fetches);

// Fetches `url` into the stager, begun by the caller, counting its bytes
// as worker k's in flight and as completed once the blob is whole. `had`
// bytes of it are in the stager already (counted as completed): only the
// rest is asked for.
bool fetch_blob(StageWork& w, std::size_t k, BlobStager& stager, const std::string& url, std::uint64_t zsize,
                const std::string& then, Failure& error, std::uint64_t had = 0);

// Runs the download workers over w.items until all are staged or a failure
// stops them (w.error holds the first failure).
void run_stage_workers(StageWork& w);

}  // namespace qx::update
