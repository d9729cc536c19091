// Staging a release: the pre-checks of stage_release, the comparison with
// the installation, and the download workers that fetch, verify, decompress
// and write each changed file.
#include "update/staging.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>

#include "platform/file_ops.h"
#include "platform/file_time.h"
#include "platform/named_lock.h"
#include "platform/physical_memory.h"
#include "platform/utf8.h"
#include "update/apply.h"
#include "update/index.h"
#include "update/journal.h"
#include "update/limits.h"
#include "update/lock.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// The state shared by the download workers of one stage() call.
struct StageWork {
  std::mutex mutex;
  std::condition_variable room;  // signalled when in-flight memory is released
  std::vector<ManifestFile> queue;
  std::size_t next = 0;
  bool stopped = false;
  std::string error;
  std::vector<std::uint64_t> in_flight;  // bytes received, per worker
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t held = 0;  // zsize + size of the files being worked on
  std::uint64_t budget = 0;

  const FetchFn* fetch = nullptr;
  std::string blob_base;
  std::filesystem::path files_dir;
  const ProgressFn* progress = nullptr;

  // Caller holds the mutex.
  void report() const {
    if (*progress) (*progress)(completed + std::accumulate(in_flight.begin(), in_flight.end(), std::uint64_t{0}), total);
  }
};

// Staged files are not flushed one by one (measured: about a fifth of the
// install's time under Wine). They are never trusted unchecked instead:
// staging and apply hash them before use, and once placed, apply drops
// their index entries durably, so the next comparison hashes them again
// and fetches any whose data a power cut lost.
bool write_staged_file(const std::filesystem::path& file, std::string_view bytes) {
  return write_file_atomically(file, bytes);
}

using DecompressContext = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;

std::string utf8_of(const std::filesystem::path& path) {
  std::string text, error;
  return path_to_utf8(path, text, error) ? text : error;
}

// Fetches, verifies and writes one file; the message on failure.
bool stage_one(StageWork& w, std::size_t k, const ManifestFile& f, ZSTD_DCtx* dctx, std::string& message) {
  std::string body;
  body.reserve(f.zsize);
  const ProgressFn on_bytes = [&w, k](std::uint64_t received, std::uint64_t) {
    std::lock_guard lock(w.mutex);
    w.in_flight[k] = received;
    w.report();
  };
  if (!(*w.fetch)(w.blob_base + f.sha256, f.zsize, body, message, on_bytes)) return false;
  if (body.size() != f.zsize) {
    message = "the download of " + f.path + " is not its size";
    return false;
  }
  // The frame must declare the exact size; the buffer is allocated once.
  const unsigned long long declared = ZSTD_getFrameContentSize(body.data(), body.size());
  std::unique_ptr<char[]> content;
  bool intact = declared == f.size;
  if (intact) {
    content.reset(new (std::nothrow) char[f.size]);
    if (!content) {
      message = "not enough memory for " + f.path;
      return false;
    }
    const std::size_t n = ZSTD_decompressDCtx(dctx, content.get(), f.size, body.data(), body.size());
    intact = !ZSTD_isError(n) && n == f.size;
  }
  body = std::string();  // the blob is no longer needed: give its memory back now
  const std::string_view bytes(content.get(), intact ? f.size : 0);
  if (!intact || to_hex(sha256(bytes)) != f.sha256) {
    message = "the download of " + f.path + " is damaged";
    return false;
  }
  std::filesystem::path target;
  if (!native_file_path(w.files_dir, f.path, target, message)) return false;
  if (!write_staged_file(target, bytes)) {
    message = "cannot write " + utf8_of(target);
    return false;
  }
  return true;
}

void run_worker(StageWork& w, std::size_t k) {
  DecompressContext dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  for (;;) {
    const ManifestFile* f = nullptr;
    std::uint64_t need = 0;
    {
      std::unique_lock lock(w.mutex);
      for (;;) {
        if (w.stopped || w.next == w.queue.size()) return;
        // The blob and its file must fit the budget beside the files in
        // flight; a file alone always goes, however large.
        need = w.queue[w.next].zsize + w.queue[w.next].size;
        if (w.held == 0 || w.held + need <= w.budget) break;
        w.room.wait(lock);
      }
      f = &w.queue[w.next++];
      w.held += need;
    }
    std::string message;
    bool ok = false;
    try {
      if (!dctx) throw std::bad_alloc();
      ok = stage_one(w, k, *f, dctx.get(), message);
    } catch (const std::bad_alloc&) {
      message = "not enough memory for " + f->path;
    } catch (...) {
      message = "cannot stage " + f->path;
    }
    {
      std::lock_guard lock(w.mutex);
      w.in_flight[k] = 0;
      w.held -= need;
      if (ok) {
        w.completed += f->zsize;
        w.report();
      } else if (!w.stopped) {
        w.error = message;
        w.stopped = true;
      }
    }
    w.room.notify_all();
    if (!ok) return;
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
    } else if (indexed_sha256(index, install, f.path, learned) != f.sha256) {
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
  bool learned = false;
  std::vector<ManifestFile> changed;
  for (const ManifestFile& f : manifest.files) {
    if (indexed_sha256(index, install, f.path, learned) != f.sha256) changed.push_back(f);
  }
  if (learned) save_file_index(install, index);
  return changed;
}

bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const ProgressFn& progress, std::string& error, bool allow_same) {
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
  return stage(install, text, signature, answer.base, fetch, progress, error);
}

bool stage(const std::filesystem::path& install, const std::string& manifest_text, const std::uint8_t* signature,
           const std::string& base_url, const FetchFn& fetch, const ProgressFn& progress, std::string& error) {
  return stage_within(install, manifest_text, signature, base_url, fetch, progress, error, staging_memory_budget());
}

bool stage_within(const std::filesystem::path& install, const std::string& manifest_text,
                  const std::uint8_t* signature, const std::string& base_url, const FetchFn& fetch,
                  const ProgressFn& progress, std::string& error, std::uint64_t memory_budget) {
  std::uint8_t key[kKeyBytes];
  update_key(key);
  if (!check_manifest_signature(key, manifest_text, signature)) {
    error = "the manifest's signature is wrong";
    return false;
  }
  Manifest manifest;
  if (!parse_manifest(manifest_text, manifest, error)) return false;
  // Chunked files are not staged yet: refuse before the staging folder is touched.
  if (const ManifestFile* chunked = first_chunked_file(manifest)) {
    error = "the release has a chunked file this setup cannot install: " + chunked->path;
    return false;
  }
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
  for (const ManifestFile& f : changed) w.total += f.zsize;
  w.fetch = &fetch;
  w.blob_base = blob_url(base_url, "");
  w.files_dir = dir / "files";
  w.progress = &progress;
  w.budget = memory_budget;
  for (const ManifestFile& f : changed) {
    if (already_staged(w.files_dir, f)) {
      w.completed += f.zsize;
    } else {
      w.queue.push_back(f);
    }
  }

  if (!w.queue.empty()) {
    const std::size_t workers = std::min(w.queue.size(), kMaxStageWorkers);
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
    if (w.stopped) {
      error = w.error;
      return false;
    }
  }

  const bool written = write_file_durably(dir / "manifest.toml", manifest_text) &&
                       write_file_durably(dir / "manifest.sig", signature_file_text(signature)) &&
                       write_file_durably(dir / "ready", manifest.version + "\n");
  if (!written) {
    error = "cannot write in " + utf8_of(dir);
    return false;
  }
  return true;
}

}  // namespace qx::update
