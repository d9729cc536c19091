// Chunked files: targets, local copies of chunks, fetched chunks, the check
// of the whole file.
#include "update/chunk_assembly.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file_ops.h"
#include "platform/parallel.h"
#include "platform/stop_flag.h"
#include "platform/utf8.h"
#include "update/chunker.h"
#include "update/file_io.h"
#include "update/layout.h"
#include "update/limits.h"
#include "update/record.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// A chunked file whose every chunk is written: flushed, checked whole, and
// renamed to its staged name. A file whose chunks all verified but whose
// whole hash does not is the release's fault: its ".part" goes.
bool finish_chunked(StageWork& w, ChunkedTarget& t, Failure& error) {
  if (!t.ordered->flush() || !t.out.close(platform::Flush::Yes)) return write_failed(error, t.out.out_of_space(), t.target);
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

// Where a chunk's content goes, each place written through its file's
// window; a later place in a file names the first there.
std::vector<ChunkPlace> chunk_places(StageWork& w, const ChunkJob& job) {
  std::vector<ChunkPlace> places;
  for (const ChunkPlaceRef& p : job.places) {
    ChunkPlace place{w.targets[p.file]->ordered.get(), p.offset};
    for (const ChunkPlaceRef& q : job.places) {
      if (q.file == p.file && q.offset < p.offset) place.from = std::min(place.from, q.offset);
    }
    places.push_back(place);
  }
  return places;
}

// Writes a chunk's content at a place.
bool write_place(const ChunkPlace& p, const char* data, std::size_t n) {
  return p.from == ChunkPlace::kFirstPlace ? p.file->write(p.offset, data, n)
                                           : p.file->write_again(p.offset, p.from, data, n);
}

// What one local-copy worker keeps between chunks.
struct LocalReader {
  std::vector<char> buffer;
  platform::PositionalFile installed;
  std::filesystem::path installed_file;
};

// Where a chunk is looked for on disk: a kept ".part" of an earlier run
// first (downloaded before), then the installed release.
enum class LocalSource { KeptPart, Installed };

// Serves a chunk from `from` when it holds it, checked by its hash, and
// writes it at every place that lacks it; `served` says it did.
bool copy_local_chunk(StageWork& w, const ChunkJob& job, LocalReader& r, LocalSource from, bool& served,
                      Failure& error) {
  const ManifestChunk& c = job.chunk;
  served = false;
  r.buffer.resize(c.size);
  const auto holds_chunk = [&] { return to_hex(sha256(std::string_view(r.buffer.data(), c.size))) == c.sha256; };
  bool have = false;
  const std::vector<ChunkPlace> places = chunk_places(w, job);
  std::vector<std::size_t> to_write;
  for (std::size_t i = 0; i < job.places.size(); ++i) {
    const ChunkedTarget& t = *w.targets[job.places[i].file];
    if (from == LocalSource::KeptPart && !have && t.resumed &&
        t.out.read_at(job.places[i].offset, r.buffer.data(), c.size) && holds_chunk()) {
      have = true;
      continue;
    }
    to_write.push_back(i);
  }
  if (from == LocalSource::Installed && !job.installed_path.empty()) {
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
  if (!have) return true;
  for (const std::size_t i : to_write) {
    ChunkedTarget& t = *w.targets[job.places[i].file];
    if (!write_place(places[i], r.buffer.data(), c.size)) return write_failed(error, t.out.out_of_space(), t.target);
  }
  served = true;
  return chunk_written(w, job, error);
}

// One pass over the chunk jobs not served yet (`open`), over a few threads
// (this is reading and hashing); each one served counts as done, reported at
// once when `report` says so. Only a failed write or a stop ends it.
bool serve_local_chunks(StageWork& w, LocalSource from, bool report, std::vector<char>& open, Failure& error) {
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const ChunkJob& job = w.chunk_jobs[i];
    const bool resumed = std::any_of(job.places.begin(), job.places.end(),
                                     [&](const ChunkPlaceRef& p) { return w.targets[p.file]->resumed; });
    if (open[i] && (from == LocalSource::KeptPart ? resumed : !job.installed_path.empty())) todo.push_back(i);
  }
  if (todo.empty()) return true;
  std::mutex failed;
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({todo.size(), cores, kLocalChunkWorkers});
  std::vector<LocalReader> readers(threads);
  return platform::run_parallel(todo.size(), threads, [&](std::size_t n, std::size_t k) {
    const std::size_t i = todo[n];
    Failure mine;
    bool served = false;
    if (platform::stop_raised()) {
      mine.fail(FailureKind::Stopped, platform::kStoppedMessage);
    } else if (copy_local_chunk(w, w.chunk_jobs[i], readers[k], from, served, mine)) {
      if (served) {
        open[i] = 0;
        std::lock_guard lock(w.mutex);
        w.completed += w.chunk_jobs[i].chunk.zsize;
        if (report) w.report();
      }
      return true;
    }
    std::lock_guard lock(failed);
    if (error.kind == FailureKind::None) error = std::move(mine);
    return false;
  });
}

// Before any download: every chunk job is served from disk where it can be,
// and the rest listed to fetch. What a kept ".part" holds was downloaded
// before: it is counted before the bar's first report, so a retry's bar
// starts where the last run stood; the installed release's chunks then count
// as they are copied, so the bar moves through seconds of copying too.
bool copy_local_chunks(StageWork& w, std::vector<const ChunkJob*>& fetches, Failure& error) {
  std::vector<char> open(w.chunk_jobs.size(), 1);
  if (!serve_local_chunks(w, LocalSource::KeptPart, false, open, error)) return false;
  {
    std::lock_guard lock(w.mutex);
    w.report();
  }
  if (!serve_local_chunks(w, LocalSource::Installed, true, open, error)) return false;
  for (std::size_t i = 0; i < w.chunk_jobs.size(); ++i) {
    if (open[i]) fetches.push_back(&w.chunk_jobs[i]);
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
                           std::vector<const ChunkJob*>& fetches, Failure& error) {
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
    // A kept ".part" counts as written to its end (its size is what the
    // file system holds as written): it is read and rewritten in place.
    t->ordered = std::make_unique<OrderedFile>(t->out, w.reorder, t->resumed ? f->size : 0);
    w.targets.push_back(std::move(t));
  }
  Manifest record;
  const bool have_record = read_installed_record(w.install, record);
  if (have_record) chunk_installed_blobs(w.install, chunked, record);
  w.chunk_jobs = plan_chunk_jobs(chunked, have_record ? &record : nullptr);
  // Every distinct chunk weighs its blob on the bar, the same on every run,
  // whether it is fetched, copied from the installed release or already in
  // a kept ".part".
  for (const ChunkJob& job : w.chunk_jobs) w.total += job.chunk.zsize;
  return copy_local_chunks(w, fetches, error);
}

bool stage_chunk(StageWork& w, std::size_t k, const ChunkJob& job, BlobStager& stager, const std::string& then,
                 Failure& error) {
  std::vector<ChunkPlace> places = chunk_places(w, job);
  const ChunkedTarget& first = *w.targets[job.places.front().file];
  stager.begin_chunk(first.file->path, first.target, job.chunk, std::move(places));
  if (!fetch_blob(w, k, stager, w.blob_base + job.chunk.sha256, job.chunk.zsize, then, error)) return false;
  // Downloaded data now sits in a ".part": a closed first install keeps it.
  bool mark = false;
  {
    std::lock_guard lock(w.mutex);
    mark = !std::exchange(w.chunks_marked, true);
  }
  if (mark) write_whole_file(UpdateFolder{w.install}.chunks_arrived(), "");
  return chunk_written(w, job, error);
}

}  // namespace qx::update
