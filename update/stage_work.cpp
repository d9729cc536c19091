// The download workers of a staging: items claimed in order within the
// memory budget, each fetched, verified and written, then its copies made.
#include "update/stage_work.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <span>
#include <utility>

#include "platform/file_ops.h"
#include "platform/file_time.h"
#include "platform/parallel.h"
#include "platform/stop_flag.h"
#include "platform/utf8.h"
#include "update/chunk_assembly.h"
#include "update/file_io.h"
#include "update/layout.h"
#include "update/limits.h"

namespace qx::update {
namespace {

// A verified staged file copied to another path of the same content, through
// a ".part" renamed once complete, and on its way to the disk like every
// staged file.
bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       platform::FolderCache& folders, std::span<char> buffer, bool& full) {
  std::filesystem::path part = to;
  part += ".part";
  FileHandle in = open_for_reading(from);
  platform::FileWriter out;
  FileStamp stamp;
  const auto refused = [&] {
    full = out.out_of_space();
    return false;
  };
  if (!in || !file_stamp(from, stamp) || !folders.ensure(to.parent_path()) || !out.open(part, stamp.size)) {
    return refused();
  }
  if (buffer.empty()) return false;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0 && !out.write(buffer.data(), got)) return refused();
    if (got < buffer.size()) break;
  }
  return (!std::ferror(in.get()) && out.close_as(to, platform::Flush::Batched)) || refused();
}

bool copy_staged(StageWork& w, const std::filesystem::path& from, const ManifestFile& f, std::span<char> buffer,
                 Failure& error) {
  std::filesystem::path target;
  if (!native_file_path(w.files_dir, f.path, target, error.message)) {
    return error.fail(FailureKind::BadRelease, error.message);
  }
  bool full = false;
  if (!copy_file_durably(from, target, w.folders, buffer, full)) return write_failed(error, full, target);
  std::lock_guard lock(w.mutex);
  w.record(target, f);
  return true;
}

// Fetches, verifies and writes one content, then its copies. Counts each
// file as completed as soon as it is staged.
bool stage_job(StageWork& w, std::size_t k, const WorkItem& item, BlobStager& stager, const std::string& then,
               Failure& error) {
  const BlobJob& job = *item.blob;
  const ManifestFile& f = job.source;
  std::filesystem::path source;
  if (!native_file_path(w.files_dir, f.path, source, error.message)) {
    return error.fail(FailureKind::BadRelease, error.message);
  }
  if (!job.source_staged) {
    if (!stager.begin(f, source, w.folders, error)) return false;
    std::uint64_t had = 0;
    if (item.resumable) {
      had = stager.resume_from(UpdateFolder{w.install}.partial_blob(f.sha256), w.folders);
      if (had != item.kept) {  // the kept bytes did not decode: counted again from nothing
        std::lock_guard lock(w.mutex);
        w.completed = w.completed - item.kept + had;
        w.report();
      }
    }
    if (!fetch_blob(w, k, stager, item.url, f.zsize, then, error, had)) return false;
    std::lock_guard lock(w.mutex);
    w.record(source, f);
  }
  for (const ManifestFile& copy : job.copies) {
    if (!copy_staged(w, source, copy, stager.scratch(), error)) return false;
    std::lock_guard lock(w.mutex);
    w.completed += copy.zsize;
    w.report();
  }
  return true;
}

// One worker: claims items until none are left or a failure stops all.
void run_worker(StageWork& w, std::size_t k) {
  BlobStager stager;
  const std::size_t items = w.items.size();
  // While the queue holds more than a round for every worker, each claims
  // the item after its own too (when that fits the budget at once) and names
  // it to the fetch, whose request can then go out with this one: its
  // answer is on the way while this one is staged. No worker waits idle for
  // an item another holds ahead.
  const WorkItem* ahead = nullptr;
  for (;;) {
    const WorkItem* item = nullptr;
    std::string then;
    {
      std::unique_lock lock(w.mutex);
      if (ahead) {
        item = std::exchange(ahead, nullptr);
        if (w.stopped) {
          w.held -= item->held;
          return;
        }
      } else {
        for (;;) {
          if (w.stopped || w.next == items) return;
          // A whole-body fetch's blob and file must fit the budget beside the
          // ones in flight; one alone always goes, however large.
          if (w.held == 0 || w.held + w.items[w.next].held <= w.budget) break;
          w.room.wait(lock);
        }
        item = &w.items[w.next++];
        w.held += item->held;
      }
      if (items - w.next > w.in_flight.size() && w.held + w.items[w.next].held <= w.budget) {
        ahead = &w.items[w.next++];
        w.held += ahead->held;
        // A blob to resume is asked for by range, not as sent ahead.
        if (ahead->kept == 0) then = ahead->url;
      }
    }
    Failure failure;
    bool ok = false;
    try {
      if (!stager.usable()) throw std::bad_alloc();
      ok = item->blob ? stage_job(w, k, *item, stager, then, failure)
                      : stage_chunk(w, k, *item->chunk, stager, then, failure);
    } catch (const std::bad_alloc&) {
      failure.fail(FailureKind::Memory, "not enough memory for " + item->path);
    } catch (...) {
      // What else throws here is the file system library.
      failure.fail(FailureKind::Disk, "cannot stage " + item->path);
    }
    // A blob the server spoiled costs only its own file: the others go on,
    // so the next attempt fetches just what failed; anything else (network,
    // disk, a stop) stops all.
    const bool stop_all = !ok && failure.kind != FailureKind::DamagedBlob;
    {
      std::lock_guard lock(w.mutex);
      w.in_flight[k] = 0;
      w.held -= item->held;
      // The first failure is the one reported.
      if (!ok && w.error.kind == FailureKind::None) w.error = std::move(failure);
      if (stop_all) w.stopped = true;
      if (stop_all && ahead) w.held -= ahead->held;
    }
    w.room.notify_all();
    if (stop_all) return;
  }
}

}  // namespace

void StageWork::report() const {
  if (*progress) (*progress)(completed + std::accumulate(in_flight.begin(), in_flight.end(), std::uint64_t{0}), total);
}

void StageWork::record(const std::filesystem::path& file, const ManifestFile& f) {
  FileStamp stamp;
  if (file_stamp(file, stamp) && stamp.size == f.size) {
    staged[f.path] = FileIndexEntry{static_cast<std::int64_t>(stamp.size), index_time(stamp.modified), f.sha256};
  }
}

void list_blob_items(StageWork& w) {
  w.items.clear();
  w.items.reserve(w.jobs.size());
  for (const BlobJob& job : w.jobs) {
    const bool fetched = !job.source_staged;
    w.items.push_back({&job, nullptr, fetched ? w.blob_base + job.source.sha256 : std::string(),
                       w.streaming || !fetched ? 0 : job.source.zsize + job.source.size, job.source.path});
    WorkItem& item = w.items.back();
    item.resumable = fetched && w.resume_fetch && job.source.zsize >= kResumableBlobBytes;
    FileStamp kept;
    if (item.resumable && file_stamp(UpdateFolder{w.install}.partial_blob(job.source.sha256), kept) &&
        kept.size < job.source.zsize) {
      item.kept = kept.size;
      w.completed += kept.size;
    }
  }
}

void list_chunk_items(StageWork& w, const std::vector<const ChunkJob*>& chunk_fetches) {
  w.items.reserve(w.items.size() + chunk_fetches.size());
  for (const ChunkJob* chunk : chunk_fetches) {
    w.items.push_back({nullptr, chunk, w.blob_base + chunk->chunk.sha256, w.streaming ? 0 : chunk->chunk.zsize,
                       w.targets[chunk->places.front().file]->file->path});
  }
}

bool fetch_blob(StageWork& w, std::size_t k, BlobStager& stager, const std::string& url, std::uint64_t zsize,
                const std::string& then, Failure& error, std::uint64_t had) {
  // A range fetch counts the whole blob's bytes; `had` are completed already.
  const ProgressFn on_bytes = [&w, k, had](std::uint64_t received, std::uint64_t) {
    std::lock_guard lock(w.mutex);
    w.in_flight[k] = received > had ? received - had : 0;
    w.report();
  };
  const BodySink sink = [&stager](const char* data, std::size_t n) { return stager.feed(data, n); };
  std::string message;
  const bool fetched = had > 0 && w.resume_fetch ? (*w.resume_fetch)(url, had, zsize, sink, message, on_bytes)
                                                 : (*w.fetch)(url, zsize, sink, message, on_bytes, then);
  if (!fetched) {
    // A blob found bad on the way stops its download: that is the reason.
    if (stager.failure().kind != FailureKind::None) {
      error = stager.failure();
    } else {
      error.fail(platform::stop_raised() ? FailureKind::Stopped : FailureKind::Network, message);
    }
    stager.abandon();
    return false;
  }
  if (!stager.finish(error)) return false;
  std::lock_guard lock(w.mutex);
  w.in_flight[k] = 0;
  w.completed += zsize - had;
  w.report();
  return true;
}

void run_stage_workers(StageWork& w) {
  if (w.items.empty()) return;
  const std::size_t workers = std::min(w.items.size(), kMaxStageWorkers);
  w.in_flight.assign(workers, 0);
  platform::run_on_threads(workers, [&w](std::size_t k) { run_worker(w, k); });
  // Pieces still held after a failure or a stop: on disk for the next run,
  // which keeps the ".part" and checks each chunk there.
  for (const auto& t : w.targets) {
    if (t->out.is_open()) t->ordered->flush();
  }
}

}  // namespace qx::update
