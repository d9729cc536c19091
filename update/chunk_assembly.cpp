// Chunked files: targets, local copies of chunks, fetched chunks, the check
// of the whole file.
#include "update/chunk_assembly.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/file_ops.h"
#include "platform/parallel.h"
#include "platform/stop_flag.h"
#include "platform/utf8.h"
#include "update/chunker.h"
#include "update/file_io.h"
#include "update/limits.h"
#include "update/record.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// A chunked file whose every chunk is written: flushed, checked whole, and
// renamed to its staged name. A file whose chunks all verified but whose
// whole hash does not is the release's fault: its ".part" goes.
bool finish_chunked(StageWork& w, ChunkedTarget& t, Failure& error) {
  if (!t.out.close(platform::Flush::Yes)) return write_failed(error, t.out.out_of_space(), t.target);
  if (sha256_file_hex(t.part) != t.file->sha256) {
    platform::remove_file(t.part);
    return error.fail(FailureKind::DamagedBlob, "the download of " + t.file->path + " is damaged");
  }
  if (!platform::rename_path(t.part, t.target, true, platform::Flush::Yes)) {
    return error.fail(FailureKind::Disk, "cannot write " + shown_path(t.target));
  }
  std::lock_guard lock(w.mutex);
  w.record(t.target, *t.file);
  return true;
}

// A chunk's places are written: the files it completes are finished.
bool chunk_written(StageWork& w, const ChunkJob& job, Failure& error) {
  bool ok = true;
  for (const ChunkPlaceRef& p : job.places) {
    ChunkedTarget& t = *w.targets[p.file];
    if (--t.missing == 0 && !finish_chunked(w, t, error)) ok = false;
  }
  return ok;
}

// What one local-copy worker keeps between chunks.
struct LocalReader {
  std::vector<char> buffer;
  platform::PositionalFile installed;
  std::filesystem::path installed_file;
};

// Serves a chunk from disk when it can: ranges of a kept ".part" that
// already hold it, else the installed release's copy, each checked by its
// hash. `fetch` says the chunk must be downloaded after all.
bool copy_local_chunk(StageWork& w, const ChunkJob& job, LocalReader& r, bool& fetch, bool& from_part,
                      Failure& error) {
  const ManifestChunk& c = job.chunk;
  r.buffer.resize(c.size);
  const auto holds_chunk = [&] { return to_hex(sha256(std::string_view(r.buffer.data(), c.size))) == c.sha256; };
  bool have = false;
  std::vector<const ChunkPlaceRef*> to_write;
  for (const ChunkPlaceRef& p : job.places) {
    const ChunkedTarget& t = *w.targets[p.file];
    if (!have && t.resumed && t.out.read_at(p.offset, r.buffer.data(), c.size) && holds_chunk()) {
      have = true;
      continue;
    }
    to_write.push_back(&p);
  }
  from_part = have;
  if (!have && !job.installed_path.empty()) {
    std::filesystem::path file;
    std::string ignored;
    if (native_file_path(w.install, job.installed_path, file, ignored)) {
      if (file != r.installed_file) {
        r.installed.open_for_reading(file);
        r.installed_file = file;
      }
      have = r.installed.is_open() && r.installed.read_at(job.installed_offset, r.buffer.data(), c.size) &&
             holds_chunk();
    }
  }
  fetch = !have;
  if (!have) return true;
  for (const ChunkPlaceRef* p : to_write) {
    ChunkedTarget& t = *w.targets[p->file];
    if (!t.out.write_at(p->offset, r.buffer.data(), c.size)) return write_failed(error, t.out.out_of_space(), t.target);
  }
  return chunk_written(w, job, error);
}

// Before any download: every chunk job is served from disk where it can be,
// over a few threads (this is reading and hashing), and the rest listed to
// fetch. Only a failed write or a stop ends it.
bool copy_local_chunks(StageWork& w, std::vector<const ChunkJob*>& fetches, std::uint64_t& kept, Failure& error) {
  std::vector<char> fetch(w.chunk_jobs.size(), 0), from_part(w.chunk_jobs.size(), 0);
  std::mutex failed;
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({w.chunk_jobs.size(), cores, kLocalChunkWorkers});
  std::vector<LocalReader> readers(threads);
  const bool ok = platform::run_parallel(w.chunk_jobs.size(), threads, [&](std::size_t i, std::size_t k) {
    Failure mine;
    bool must_fetch = false, kept_here = false;
    if (platform::stop_raised()) {
      mine.fail(FailureKind::Stopped, platform::kStoppedMessage);
    } else if (copy_local_chunk(w, w.chunk_jobs[i], readers[k], must_fetch, kept_here, mine)) {
      fetch[i] = must_fetch;
      from_part[i] = kept_here;
      return true;
    }
    std::lock_guard lock(failed);
    if (error.kind == FailureKind::None) error = std::move(mine);
    return false;
  });
  if (!ok) return false;
  for (std::size_t i = 0; i < w.chunk_jobs.size(); ++i) {
    if (fetch[i]) fetches.push_back(&w.chunk_jobs[i]);
    // One the installed release has never counts: it is never downloaded.
    if (from_part[i] && w.chunk_jobs[i].installed_path.empty()) kept += w.chunk_jobs[i].chunk.zsize;
  }
  return true;
}

// An installed file that the record lists as one blob (published before
// files of its size came in chunks) but that the release brings in chunks is
// cut here as the publisher cuts, so that its unchanged chunks are copied
// too. Each is still checked by its hash when it is copied.
void chunk_installed_blobs(const std::filesystem::path& install, const std::vector<const ManifestFile*>& chunked,
                           Manifest& record) {
  for (ManifestFile& old : record.files) {
    if (!old.chunks.empty() || old.size <= kChunkMinBytes) continue;
    const bool wanted = std::any_of(chunked.begin(), chunked.end(),
                                    [&](const ManifestFile* f) { return f->path == old.path; });
    std::filesystem::path file;
    std::string ignored;
    if (!wanted || !native_file_path(install, old.path, file, ignored)) continue;
    FileHandle in = open_for_reading(file);
    if (!in) continue;
    ChunkStream stream;
    std::vector<ManifestChunk> chunks;
    const ChunkStream::ChunkFn on_chunk = [&chunks](std::string_view c) {
      chunks.push_back({sha256_hex(c), c.size(), 0});
    };
    std::vector<char> buffer(kStageWriteBytes);
    bool stopped = false;
    for (;;) {
      if ((stopped = platform::stop_raised())) break;
      const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
      stream.feed(buffer.data(), got, on_chunk);
      if (got < buffer.size()) break;
    }
    if (stopped) return;  // the chunk copying that follows stops too
    stream.finish(on_chunk);
    if (!std::ferror(in.get())) old.chunks = std::move(chunks);
  }
}

}  // namespace

bool prepare_chunked_files(StageWork& w, const std::vector<const ManifestFile*>& chunked,
                           std::vector<const ChunkJob*>& fetches, std::uint64_t& kept, Failure& error) {
  for (const ManifestFile* f : chunked) {
    auto t = std::make_unique<ChunkedTarget>();
    t->file = f;
    t->missing = f->chunks.size();
    if (!native_file_path(w.files_dir, f->path, t->target, error.message)) {
      return error.fail(FailureKind::BadRelease, error.message);
    }
    t->part = t->target;
    t->part += ".part";
    if (!w.folders.ensure(t->target.parent_path()) || !t->out.open(t->part, f->size, t->resumed)) {
      return write_failed(error, t->out.out_of_space(), t->target);
    }
    w.targets.push_back(std::move(t));
  }
  Manifest record;
  const bool have_record = read_installed_record(w.install, record);
  if (have_record) chunk_installed_blobs(w.install, chunked, record);
  w.chunk_jobs = plan_chunk_jobs(chunked, have_record ? &record : nullptr);
  return copy_local_chunks(w, fetches, kept, error);
}

bool stage_chunk(StageWork& w, std::size_t k, const ChunkJob& job, BlobStager& stager, const std::string& then,
                 Failure& error) {
  std::vector<ChunkPlace> places;
  for (const ChunkPlaceRef& p : job.places) places.push_back({&w.targets[p.file]->out, p.offset});
  const ChunkedTarget& first = *w.targets[job.places.front().file];
  stager.begin_chunk(first.file->path, first.target, job.chunk, std::move(places));
  return fetch_blob(w, k, stager, w.blob_base + job.chunk.sha256, job.chunk.zsize, then, error) &&
         chunk_written(w, job, error);
}

}  // namespace qx::update
