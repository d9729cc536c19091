// Staging a release: the pre-checks of stage_release, the comparison with
// the installation, and the download workers that fetch, verify, decompress
// and write each changed file.
#include "update/staging.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <span>
#include <thread>

#include "platform/file_ops.h"
#include "platform/file_time.h"
#include "platform/file_writer.h"
#include "platform/named_lock.h"
#include "platform/physical_memory.h"
#include "platform/stop_flag.h"
#include "platform/utf8.h"
#include "update/apply.h"
#include "update/blob_stream.h"
#include "update/chunker.h"
#include "update/index.h"
#include "update/journal.h"
#include "update/limits.h"
#include "update/lock.h"
#include "update/record.h"
#include "update/sha256.h"
#include "update/stage_plan.h"

namespace qx::update {
namespace {

// What a fetch says when the stop flag ends it; the local work says the same.
constexpr char kStopped[] = "stopped";

// A chunked file being assembled in its ".part" from chunks that arrive in
// any order; checked whole and renamed once its last chunk is written.
struct ChunkedTarget {
  const ManifestFile* file = nullptr;
  std::filesystem::path target, part;
  platform::PositionalFile out;
  bool resumed = false;                // the ".part" of an earlier run was kept
  std::atomic<std::size_t> missing{0};  // chunk places not yet written
};

// The state shared by the download workers of one stage() call.
struct StageWork {
  std::mutex mutex;
  std::condition_variable room;  // signalled when in-flight memory is released
  std::vector<BlobJob> jobs;     // one per distinct content still to stage
  std::size_t next = 0;
  bool stopped = false;
  std::string error;
  std::vector<std::uint64_t> in_flight;  // bytes received, per worker
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t held = 0;  // bytes a whole-body fetch holds for the jobs in flight
  std::uint64_t budget = 0;
  bool streaming = false;  // bodies arrive piece by piece: nothing is held
  FileIndex staged;        // what was verified, by manifest path (see staged_index_file)
  std::vector<std::unique_ptr<ChunkedTarget>> targets;  // chunked files being staged
  std::vector<ChunkJob> chunk_jobs;
  std::vector<const ChunkJob*> chunk_fetches;  // the chunk jobs no local copy served

  std::filesystem::path install;
  const StreamFetchFn* fetch = nullptr;
  std::string blob_base;
  std::filesystem::path files_dir;
  const ProgressFn* progress = nullptr;
  platform::FolderCache folders;

  // Caller holds the mutex.
  void report() const {
    if (*progress) (*progress)(completed + std::accumulate(in_flight.begin(), in_flight.end(), std::uint64_t{0}), total);
  }
  // Caller holds the mutex: the staged copy verified as `f`, by its stamp.
  void record(const std::filesystem::path& file, const ManifestFile& f) {
    FileStamp stamp;
    if (file_stamp(file, stamp) && stamp.size == f.size) {
      staged[f.path] = FileIndexEntry{static_cast<std::int64_t>(stamp.size), index_time(stamp.modified), f.sha256};
    }
  }
};

std::string utf8_of(const std::filesystem::path& path) {
  std::string text, error;
  return path_to_utf8(path, text, error) ? text : error;
}

// A verified staged file copied to another path of the same content, through
// a ".part" renamed once complete, and on its way to the disk like every
// staged file.
bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       platform::FolderCache& folders, std::span<char> buffer) {
  std::filesystem::path part = to;
  part += ".part";
  FileHandle in = open_for_reading(from);
  platform::FileWriter out;
  FileStamp stamp;
  if (!in || !file_stamp(from, stamp) || !folders.ensure(to.parent_path()) || !out.open(part, stamp.size)) {
    return false;
  }
  if (buffer.empty()) return false;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0 && !out.write(buffer.data(), got)) return false;
    if (got < buffer.size()) break;
  }
  return !std::ferror(in.get()) && out.close_as(to, platform::Flush::Batched);
}

bool copy_staged(StageWork& w, const std::filesystem::path& from, const ManifestFile& f, std::span<char> buffer,
                 std::string& message) {
  std::filesystem::path target;
  if (!native_file_path(w.files_dir, f.path, target, message)) return false;
  if (!copy_file_durably(from, target, w.folders, buffer)) {
    message = "cannot write " + utf8_of(target);
    return false;
  }
  std::lock_guard lock(w.mutex);
  w.record(target, f);
  return true;
}

// Fetches, verifies and writes one content, then its copies; the message
// on failure. Counts each file as completed as soon as it is staged.
bool stage_job(StageWork& w, std::size_t k, const BlobJob& job, BlobStager& stager, const std::string& then,
               std::string& message) {
  const ManifestFile& f = job.source;
  std::filesystem::path source;
  if (!native_file_path(w.files_dir, f.path, source, message)) return false;
  if (!job.source_staged) {
    const ProgressFn on_bytes = [&w, k](std::uint64_t received, std::uint64_t) {
      std::lock_guard lock(w.mutex);
      w.in_flight[k] = received;
      w.report();
    };
    if (!stager.begin(f, source, w.folders, message)) return false;
    const BodySink sink = [&stager](const char* data, std::size_t n) { return stager.feed(data, n); };
    if (!(*w.fetch)(w.blob_base + f.sha256, f.zsize, sink, message, on_bytes, then)) {
      // A blob found bad on the way stops its download: that is the reason.
      if (!stager.failure().empty()) message = stager.failure();
      stager.abandon();
      return false;
    }
    if (!stager.finish(message)) return false;
    std::lock_guard lock(w.mutex);
    w.record(source, f);
    w.in_flight[k] = 0;
    w.completed += f.zsize;
    w.report();
  }
  for (const ManifestFile& copy : job.copies) {
    if (!copy_staged(w, source, copy, stager.scratch(), message)) return false;
    std::lock_guard lock(w.mutex);
    w.completed += copy.zsize;
    w.report();
  }
  return true;
}

// A chunked file whose every chunk is written: flushed, checked whole, and
// renamed to its staged name. A file whose chunks all verified but whose
// whole hash does not is the release's fault: its ".part" goes.
bool finish_chunked(StageWork& w, ChunkedTarget& t, std::string& message) {
  if (!t.out.close(platform::Flush::Yes)) {
    message = "cannot write " + utf8_of(t.target);
    return false;
  }
  if (sha256_file_hex(t.part) != t.file->sha256) {
    platform::remove_file(t.part);
    message = "the download of " + t.file->path + " is damaged";
    return false;
  }
  if (!platform::rename_path(t.part, t.target, true, platform::Flush::Yes)) {
    message = "cannot write " + utf8_of(t.target);
    return false;
  }
  std::lock_guard lock(w.mutex);
  w.record(t.target, *t.file);
  return true;
}

// A chunk's places are written: the files it completes are finished.
bool chunk_written(StageWork& w, const ChunkJob& job, std::string& message) {
  bool ok = true;
  for (const ChunkPlaceRef& p : job.places) {
    ChunkedTarget& t = *w.targets[p.file];
    if (--t.missing == 0 && !finish_chunked(w, t, message)) ok = false;
  }
  return ok;
}

// Serves a chunk from disk when it can: ranges of a kept ".part" that
// already hold it, else the installed release's copy, each checked by its
// hash. `fetch` says the chunk must be downloaded after all.
bool copy_local_chunk(StageWork& w, const ChunkJob& job, std::vector<char>& buffer,
                      platform::PositionalFile& installed, std::filesystem::path& installed_file, bool& fetch,
                      std::string& message) {
  const ManifestChunk& c = job.chunk;
  buffer.resize(c.size);
  const auto holds_chunk = [&] { return to_hex(sha256(std::string_view(buffer.data(), c.size))) == c.sha256; };
  bool have = false;
  std::vector<const ChunkPlaceRef*> to_write;
  for (const ChunkPlaceRef& p : job.places) {
    const ChunkedTarget& t = *w.targets[p.file];
    if (!have && t.resumed && t.out.read_at(p.offset, buffer.data(), c.size) && holds_chunk()) {
      have = true;
      continue;
    }
    to_write.push_back(&p);
  }
  if (!have && !job.installed_path.empty()) {
    std::filesystem::path file;
    std::string ignored;
    if (native_file_path(w.install, job.installed_path, file, ignored)) {
      if (file != installed_file) {
        installed.open_for_reading(file);
        installed_file = file;
      }
      have = installed.is_open() && installed.read_at(job.installed_offset, buffer.data(), c.size) && holds_chunk();
    }
  }
  fetch = !have;
  if (!have) return true;
  for (const ChunkPlaceRef* p : to_write) {
    ChunkedTarget& t = *w.targets[p->file];
    if (!t.out.write_at(p->offset, buffer.data(), c.size)) {
      message = "cannot write " + utf8_of(t.target);
      return false;
    }
  }
  return chunk_written(w, job, message);
}

// Before any download: every chunk job is served from disk where it can be,
// over a few threads (this is reading and hashing), and the rest listed to
// fetch. Only a failed write stops it.
bool copy_local_chunks(StageWork& w, std::string& error) {
  std::atomic<std::size_t> next{0};
  std::vector<char> fetch(w.chunk_jobs.size(), 0);
  std::mutex failed;
  std::string first_error;
  const auto run = [&] {
    std::vector<char> buffer;
    platform::PositionalFile installed;
    std::filesystem::path installed_file;
    for (;;) {
      {
        std::lock_guard lock(failed);
        if (!first_error.empty()) return;
        if (platform::stop_raised()) {
          first_error = kStopped;
          return;
        }
      }
      const std::size_t i = next++;
      if (i >= w.chunk_jobs.size()) return;
      bool must_fetch = false;
      std::string message;
      if (!copy_local_chunk(w, w.chunk_jobs[i], buffer, installed, installed_file, must_fetch, message)) {
        std::lock_guard lock(failed);
        if (first_error.empty()) first_error = message;
        return;
      }
      fetch[i] = must_fetch;
    }
  };
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({w.chunk_jobs.size(), cores, kLocalChunkWorkers});
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < threads; ++k) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& t : helpers) t.join();
  if (!first_error.empty()) {
    error = first_error;
    return false;
  }
  for (std::size_t i = 0; i < w.chunk_jobs.size(); ++i) {
    if (fetch[i]) w.chunk_fetches.push_back(&w.chunk_jobs[i]);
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

// Fetches one chunk's blob and writes its content at every place as it
// comes out; the message on failure.
bool stage_chunk(StageWork& w, std::size_t k, const ChunkJob& job, BlobStager& stager, const std::string& then,
                 std::string& message) {
  std::vector<ChunkPlace> places;
  for (const ChunkPlaceRef& p : job.places) places.push_back({&w.targets[p.file]->out, p.offset});
  const ChunkedTarget& first = *w.targets[job.places.front().file];
  stager.begin_chunk(first.file->path, first.target, job.chunk, std::move(places));
  const ProgressFn on_bytes = [&w, k](std::uint64_t received, std::uint64_t) {
    std::lock_guard lock(w.mutex);
    w.in_flight[k] = received;
    w.report();
  };
  const BodySink sink = [&stager](const char* data, std::size_t n) { return stager.feed(data, n); };
  if (!(*w.fetch)(w.blob_base + job.chunk.sha256, job.chunk.zsize, sink, message, on_bytes, then)) {
    if (!stager.failure().empty()) message = stager.failure();
    stager.abandon();
    return false;
  }
  if (!stager.finish(message)) return false;
  {
    std::lock_guard lock(w.mutex);
    w.in_flight[k] = 0;
    w.completed += job.chunk.zsize;
    w.report();
  }
  return chunk_written(w, job, message);
}

// What a whole-body fetch holds in memory for a job.
std::uint64_t held_by(const StageWork& w, const BlobJob& job) {
  return w.streaming || job.source_staged ? 0 : job.source.zsize + job.source.size;
}

// Whether a failure lies in the blob itself rather than in the network or
// the disk.
bool spoiled_blob(const std::string& message) {
  return message.ends_with(" is damaged") || message.ends_with(" is not its size");
}

// What an item holds in memory while a whole-body fetch has it.
std::uint64_t need_of(const StageWork& w, std::size_t item) {
  if (item < w.jobs.size()) return held_by(w, w.jobs[item]);
  return w.streaming ? 0 : w.chunk_fetches[item - w.jobs.size()]->chunk.zsize;
}

// The blob an item fetches; empty for copies of a content already staged.
std::string blob_of(const StageWork& w, std::size_t item) {
  if (item < w.jobs.size()) {
    const BlobJob& job = w.jobs[item];
    return job.source_staged ? std::string() : w.blob_base + job.source.sha256;
  }
  return w.blob_base + w.chunk_fetches[item - w.jobs.size()]->chunk.sha256;
}

void run_worker(StageWork& w, std::size_t k) {
  BlobStager stager;
  const std::size_t items = w.jobs.size() + w.chunk_fetches.size();
  // While the queue holds more than a round for every worker, each claims
  // the item after its own too (when that fits the budget at once) and names
  // it to the fetch, whose request can then go out with this one: its
  // answer is on the way while this one is staged. No worker waits idle for
  // an item another holds ahead.
  bool have_ahead = false;
  std::size_t ahead = 0;
  std::uint64_t ahead_need = 0;
  for (;;) {
    std::size_t item = 0;
    std::uint64_t need = 0;
    std::string then;
    {
      std::unique_lock lock(w.mutex);
      if (have_ahead) {
        have_ahead = false;
        item = ahead;
        need = ahead_need;
        if (w.stopped) {
          w.held -= need;
          return;
        }
      } else {
        for (;;) {
          if (w.stopped || w.next == items) return;
          // A whole-body fetch's blob and file must fit the budget beside the
          // ones in flight; one alone always goes, however large.
          need = need_of(w, w.next);
          if (w.held == 0 || w.held + need <= w.budget) break;
          w.room.wait(lock);
        }
        item = w.next++;
        w.held += need;
      }
      if (items - w.next > w.in_flight.size() && w.held + need_of(w, w.next) <= w.budget) {
        have_ahead = true;
        ahead = w.next++;
        ahead_need = need_of(w, ahead);
        w.held += ahead_need;
        then = blob_of(w, ahead);
      }
    }
    const BlobJob* job = item < w.jobs.size() ? &w.jobs[item] : nullptr;
    const ChunkJob* chunk = job ? nullptr : w.chunk_fetches[item - w.jobs.size()];
    const std::string& path = job ? job->source.path : w.targets[chunk->places.front().file]->file->path;
    std::string message;
    bool ok = false;
    try {
      if (!stager.usable()) throw std::bad_alloc();
      ok = job ? stage_job(w, k, *job, stager, then, message) : stage_chunk(w, k, *chunk, stager, then, message);
    } catch (const std::bad_alloc&) {
      message = "not enough memory for " + path;
    } catch (...) {
      message = "cannot stage " + path;
    }
    const bool stop_all = !ok && !spoiled_blob(message);
    {
      std::lock_guard lock(w.mutex);
      w.in_flight[k] = 0;
      w.held -= need;
      // The first failure is the one reported. A blob the server spoiled
      // costs only its own file: the others go on, so the next attempt
      // fetches just what failed; anything else (network, disk) stops all.
      if (!ok && w.error.empty()) w.error = message;
      if (stop_all) w.stopped = true;
      if (stop_all && have_ahead) w.held -= ahead_need;
    }
    w.room.notify_all();
    if (stop_all) return;
  }
}

// A staged copy counts as done when its size and hash are right.
bool already_staged(const std::filesystem::path& files_dir, const ManifestFile& f) {
  std::filesystem::path file;
  std::string error;
  FileStamp stamp;
  return native_file_path(files_dir, f.path, file, error) && file_stamp(file, stamp) && stamp.size == f.size &&
         sha256_file_hex(file) == f.sha256;
}

// A complete staging is believed only while its files verify: a staged file
// damaged or deleted since `ready` was written is dropped, with `ready`, so
// that staging fetches it again. Files the staging lacks must be installed
// intact.
bool staging_still_intact(const std::filesystem::path& install, const Manifest& manifest) {
  const std::filesystem::path files_dir = staging_dir(install) / "files";
  FileIndex index = load_file_index(install);
  FolderPresence folders(install);
  bool learned = false, intact = true;
  for (const ManifestFile& f : manifest.files) {
    std::filesystem::path file;
    std::string error;
    if (!native_file_path(files_dir, f.path, file, error)) return false;
    if (platform::entry_kind(file) != platform::EntryKind::Missing) {
      if (!already_staged(files_dir, f)) {
        platform::remove_tree(file);
        intact = false;
      }
    } else if (!folders.holds(f.path) || indexed_sha256(index, install, f.path, learned) != f.sha256) {
      intact = false;
    }
  }
  if (learned) save_file_index(install, index);
  if (!intact) platform::remove_file(staging_dir(install) / "ready");
  return intact;
}

// The complete staging's manifest, when `ready` is there and it verifies.
bool read_staged_manifest(const std::filesystem::path& install, Manifest& m, std::string& sig_text) {
  const std::filesystem::path dir = staging_dir(install);
  if (platform::entry_kind(dir / "ready") == platform::EntryKind::Missing) return false;
  std::string text, error;
  return read_signed_manifest(dir / "manifest.toml", dir / "manifest.sig", m, text, error) &&
         read_whole_file(dir / "manifest.sig", sig_text);
}

}  // namespace

std::filesystem::path update_dir(const std::filesystem::path& install) { return install / "update"; }
std::filesystem::path staging_dir(const std::filesystem::path& install) { return update_dir(install) / "staged"; }
std::filesystem::path staged_index_file(const std::filesystem::path& install) {
  return staging_dir(install) / "index.toml";
}

std::string blob_url(const std::string& base, const std::string& sha256) {
  std::string url = base;
  if (!url.empty() && url.back() != '/') url += '/';
  return url + "blobs/" + sha256;
}

std::uint64_t staging_memory_budget() {
  const std::uint64_t quarter = physical_memory_bytes() / 4;
  return quarter > 0 ? std::min(kStagingMemoryBudget, quarter) : kStagingMemoryBudget;
}

std::string staged_version(const std::filesystem::path& install) {
  Manifest m;
  std::string sig_text;
  return read_staged_manifest(install, m, sig_text) ? m.version : std::string();
}

std::vector<ManifestFile> changed_files(const Manifest& manifest, const std::filesystem::path& install) {
  FileIndex index = load_file_index(install);
  FolderPresence folders(install);
  bool learned = false;
  std::vector<ManifestFile> changed;
  for (const ManifestFile& f : manifest.files) {
    if (!folders.holds(f.path) || indexed_sha256(index, install, f.path, learned) != f.sha256) changed.push_back(f);
  }
  if (learned) save_file_index(install, index);
  return changed;
}

bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const ProgressFn& progress, std::string& error, bool allow_same) {
  return stage_release(install, answer, fetch, StreamFetchFn(), progress, error, allow_same);
}

bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const StreamFetchFn& blob_fetch, const ProgressFn& progress, std::string& error, bool allow_same) {
  std::uint8_t signature[kSignatureBytes];
  if (!answer.update_available || !from_hex(answer.latest_signature, signature, kSignatureBytes)) {
    error = "no release to stage";
    return false;
  }
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error) || !recover(install, error)) return false;

  // The release already staged and complete is reused without the network,
  // through the same checks as a fetched one, and only while it verifies.
  Manifest staged;
  std::string staged_sig;
  std::uint8_t staged_signature[kSignatureBytes];
  if (read_staged_manifest(install, staged, staged_sig) && staged.version == answer.latest_version &&
      parse_signature_text(staged_sig, staged_signature) &&
      std::equal(signature, signature + kSignatureBytes, staged_signature)) {
    if (staged.target != kInstallTarget) {
      error = "the release is for " + staged.target + ", this install is " + kInstallTarget;
      return false;
    }
    if (!check_release(install, staged, error, allow_same)) return false;
    if (staging_still_intact(install, staged)) return true;
  }

  std::string text;
  if (!fetch(answer.base + "/" + answer.latest_manifest, kManifestMaxBytes, text, error, ProgressFn())) return false;
  Manifest manifest;
  if (!parse_manifest(text, manifest, error)) return false;
  if (manifest.version != answer.latest_version) {
    error = "the manifest is for " + manifest.version + ", not " + answer.latest_version;
    return false;
  }
  // Bound to the platform that asked: a service or mirror answering with
  // another platform's (correctly signed) release must not get it installed.
  if (manifest.target != kInstallTarget) {
    error = "the release is for " + manifest.target + ", this install is " + kInstallTarget;
    return false;
  }
  if (!check_release(install, manifest, error, allow_same)) return false;
  if (!blob_fetch) return stage(install, text, signature, answer.base, fetch, progress, error);
  return stage_streaming(install, text, signature, answer.base, blob_fetch, progress, error);
}

bool stage(const std::filesystem::path& install, const std::string& manifest_text, const std::uint8_t* signature,
           const std::string& base_url, const FetchFn& fetch, const ProgressFn& progress, std::string& error) {
  return stage_within(install, manifest_text, signature, base_url, fetch, progress, error, staging_memory_budget());
}

bool stage_within(const std::filesystem::path& install, const std::string& manifest_text,
                  const std::uint8_t* signature, const std::string& base_url, const FetchFn& fetch,
                  const ProgressFn& progress, std::string& error, std::uint64_t memory_budget) {
  return stage_blobs(install, manifest_text, signature, base_url, stream_over(fetch), false, progress, error,
                     memory_budget);
}

bool stage_streaming(const std::filesystem::path& install, const std::string& manifest_text,
                     const std::uint8_t* signature, const std::string& base_url, const StreamFetchFn& fetch,
                     const ProgressFn& progress, std::string& error) {
  return stage_blobs(install, manifest_text, signature, base_url, fetch, true, progress, error,
                     staging_memory_budget());
}

bool stage_blobs(const std::filesystem::path& install, const std::string& manifest_text,
                 const std::uint8_t* signature, const std::string& base_url, const StreamFetchFn& fetch,
                 bool streaming, const ProgressFn& progress, std::string& error, std::uint64_t memory_budget) {
  std::uint8_t key[kKeyBytes];
  update_key(key);
  if (!check_manifest_signature(key, manifest_text, signature)) {
    error = "the manifest's signature is wrong";
    return false;
  }
  Manifest manifest;
  if (!parse_manifest(manifest_text, manifest, error)) return false;
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error) || !recover(install, error)) return false;

  const std::filesystem::path dir = staging_dir(install);
  if (platform::entry_kind(dir / "manifest.toml") != platform::EntryKind::Missing) {
    Manifest old;
    std::string old_text, old_error;
    if (!read_signed_manifest(dir / "manifest.toml", dir / "manifest.sig", old, old_text, old_error) ||
        old.version != manifest.version) {
      platform::remove_tree(dir);
    }
  }
  platform::remove_file(dir / "ready");

  StageWork w;
  const std::vector<ManifestFile> changed = changed_files(manifest, install);
  // A chunked file counts only the chunks it fetches (added below).
  for (const ManifestFile& f : changed) w.total += f.chunks.empty() ? f.zsize : 0;
  w.install = install;
  w.fetch = &fetch;
  w.streaming = streaming;
  w.blob_base = blob_url(base_url, "");
  w.files_dir = dir / "files";
  w.progress = &progress;
  w.budget = memory_budget;
  std::vector<ManifestFile> queue, staged;
  std::vector<const ManifestFile*> chunked;
  FolderPresence staged_folders(w.files_dir);
  for (const ManifestFile& f : changed) {
    std::filesystem::path file;
    std::string ignored;
    // Checking what an earlier run staged reads whole files: a stop ends it.
    if (platform::stop_raised()) {
      error = kStopped;
      return false;
    }
    if (staged_folders.holds(f.path) && already_staged(w.files_dir, f)) {
      w.completed += f.chunks.empty() ? f.zsize : 0;
      staged.push_back(f);
      if (native_file_path(w.files_dir, f.path, file, ignored)) w.record(file, f);
    } else if (!f.chunks.empty()) {
      chunked.push_back(&f);
    } else {
      queue.push_back(f);
    }
  }
  w.jobs = plan_blob_jobs(queue, staged);

  // Chunked files are assembled in place: each one's ".part" (kept when an
  // earlier run left it at the right size) gets the chunks a kept range or
  // the installed release already has, then the fetched ones.
  if (!chunked.empty()) {
    for (const ManifestFile* f : chunked) {
      auto t = std::make_unique<ChunkedTarget>();
      t->file = f;
      t->missing = f->chunks.size();
      if (!native_file_path(w.files_dir, f->path, t->target, error)) return false;
      t->part = t->target;
      t->part += ".part";
      if (!w.folders.ensure(t->target.parent_path()) || !t->out.open(t->part, f->size, t->resumed)) {
        error = "cannot write " + utf8_of(t->target);
        return false;
      }
      w.targets.push_back(std::move(t));
    }
    Manifest record;
    const bool have_record = read_installed_record(install, record);
    if (have_record) chunk_installed_blobs(install, chunked, record);
    w.chunk_jobs = plan_chunk_jobs(chunked, have_record ? &record : nullptr);
    if (!copy_local_chunks(w, error)) return false;
    for (const ChunkJob* job : w.chunk_fetches) w.total += job->chunk.zsize;
  }

  if (!w.jobs.empty() || !w.chunk_fetches.empty()) {
    const std::size_t workers = std::min(w.jobs.size() + w.chunk_fetches.size(), kMaxStageWorkers);
    w.in_flight.assign(workers, 0);
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t k = 1; k < workers; ++k) {
      try {
        threads.emplace_back(run_worker, std::ref(w), k);
      } catch (const std::system_error&) {
        break;  // fewer threads: the ones running take the rest of the queue
      }
    }
    run_worker(w, 0);
    for (std::thread& t : threads) t.join();
    if (!w.error.empty()) {
      error = w.error;
      return false;
    }
  }

  // What was verified, so that apply need not read it all again.
  save_file_index_to(staged_index_file(install), w.staged);
  // Staged files were only started on their way to the disk: one wait here
  // for all of them and their names, before `ready` says they are there.
  const bool written = platform::sync_file_system(install) &&
                       write_file_durably(dir / "manifest.toml", manifest_text) &&
                       write_file_durably(dir / "manifest.sig", signature_file_text(signature)) &&
                       write_file_durably(dir / "ready", manifest.version + "\n");
  if (!written) {
    error = "cannot write in " + utf8_of(dir);
    return false;
  }
  return true;
}

}  // namespace qx::update
