// Staging a release: the pre-checks of stage_release, the comparison with
// the installation and with an earlier staging, and the plan the download
// workers (stage_work.cpp) and chunk assembly (chunk_assembly.cpp) carry out.
#include "update/staging.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "platform/file_ops.h"
#include "platform/file_time.h"
#include "platform/file_writer.h"
#include "platform/named_lock.h"
#include "platform/physical_memory.h"
#include "platform/stop_flag.h"
#include "platform/utf8.h"
#include "update/apply.h"
#include "update/chunk_assembly.h"
#include "update/free_space.h"
#include "update/index.h"
#include "update/journal.h"
#include "update/limits.h"
#include "update/lock.h"
#include "update/record.h"
#include "update/sha256.h"
#include "update/stage_plan.h"
#include "update/stage_work.h"

namespace qx::update {
namespace {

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
  const UpdateFolder u{install};
  const std::filesystem::path files_dir = u.staged_files();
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
  if (!intact) platform::remove_file(u.ready());
  return intact;
}

bool key_list_unwritten(const std::filesystem::path& install, Failure& error) {
  return error.fail(FailureKind::Disk, "cannot write in " + shown_path(UpdateFolder{install}.root()));
}

// The complete staging's manifest, when `ready` is there and it verifies.
bool read_staged_manifest(const std::filesystem::path& install, Manifest& m, std::string& sig_text) {
  const UpdateFolder u{install};
  if (platform::entry_kind(u.ready()) == platform::EntryKind::Missing) return false;
  std::string text, error;
  return read_signed_manifest(u.staged_manifest(), u.staged_sig(), m, text, error) &&
         read_whole_file(u.staged_sig(), sig_text);
}

// A chunked file's share of the bar: its chunks' blobs.
std::uint64_t chunk_weight(const ManifestFile& f) {
  std::uint64_t weight = 0;
  for (const ManifestChunk& c : f.chunks) weight += c.zsize;
  return weight;
}

// Moves the whole files of `queue` whose content is a chunk of a file in
// `chunked` over to `chunked`, as files of that one chunk (kept in `store`),
// so that the blob both name travels once; returns the rest of the queue.
std::vector<ManifestFile> fold_into_chunks(std::vector<ManifestFile> queue, std::vector<const ManifestFile*>& chunked,
                                           std::deque<ManifestFile>& store) {
  std::unordered_map<std::string, const ManifestChunk*> chunk_of;  // sha256:size -> a chunk of that content
  for (const ManifestFile* f : chunked) {
    for (const ManifestChunk& c : f->chunks) chunk_of.emplace(c.sha256 + ":" + std::to_string(c.size), &c);
  }
  if (chunk_of.empty()) return queue;
  std::vector<ManifestFile> rest;
  for (ManifestFile& f : queue) {
    const auto there = chunk_of.find(f.sha256 + ":" + std::to_string(f.size));
    if (there == chunk_of.end() || f.size == 0) {
      rest.push_back(std::move(f));
      continue;
    }
    ManifestFile& one = store.emplace_back(std::move(f));
    one.chunks = {*there->second};
    one.zsize = there->second->zsize;
    chunked.push_back(&one);
  }
  return rest;
}

}  // namespace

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
                   const ProgressFn& progress, Failure& error, bool allow_same) {
  return stage_release(install, answer, fetch, StreamFetchFn(), progress, error, allow_same);
}

bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const StreamFetchFn& blob_fetch, const ProgressFn& progress, Failure& error, bool allow_same) {
  return stage_release(install, answer, fetch, blob_fetch, RangeFetchFn(), progress, error, allow_same);
}

bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const StreamFetchFn& blob_fetch, const RangeFetchFn& resume_fetch, const ProgressFn& progress,
                   Failure& error, bool allow_same) {
  std::uint8_t signature[kSignatureBytes];
  if (!answer.update_available || !from_hex(answer.latest_signature, signature, kSignatureBytes)) {
    return error.fail(FailureKind::NoRelease, "no release to stage");
  }
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error.message)) return error.fail(FailureKind::FolderBusy, error.message);
  if (!recover(install, error)) return false;
  // The key the release must be signed by, before anything of it is read.
  ReleaseKey key;
  if (!trusted_release_key(install, answer, fetch, key, error)) {
    if (error.kind == FailureKind::Network && platform::stop_raised()) error.kind = FailureKind::Stopped;
    return false;
  }

  // The release already staged and complete is reused without the network,
  // through the same checks as a fetched one, and only while it verifies.
  Manifest staged;
  std::string staged_sig;
  SignatureFile staged_signature;
  if (read_staged_manifest(install, staged, staged_sig) && staged.version == answer.latest_version &&
      parse_signature_file(staged_sig, staged_signature) && staged_signature.key_id == key.key_id &&
      staged_signature.signature == key.signature) {
    if (staged.target != kInstallTarget) {
      return error.fail(FailureKind::BadRelease,
                        "the release is for " + staged.target + ", this install is " + kInstallTarget);
    }
    if (!check_release(install, staged, error.message, allow_same)) {
      return error.fail(FailureKind::BadRelease, error.message);
    }
    if (staging_still_intact(install, staged)) return remember_key_list(install, key) || key_list_unwritten(install, error);
  }

  std::string text;
  if (!fetch(answer.base + "/" + answer.latest_manifest, kManifestMaxBytes, text, error.message, ProgressFn())) {
    return error.fail(platform::stop_raised() ? FailureKind::Stopped : FailureKind::Network, error.message);
  }
  Manifest manifest;
  if (!parse_manifest_signed_by(text, key, manifest, error)) return false;
  if (manifest.version != answer.latest_version) {
    return error.fail(FailureKind::BadRelease,
                      "the manifest is for " + manifest.version + ", not " + answer.latest_version);
  }
  // Bound to the platform that asked: a service or mirror answering with
  // another platform's (correctly signed) release must not get it installed.
  if (manifest.target != kInstallTarget) {
    return error.fail(FailureKind::BadRelease,
                      "the release is for " + manifest.target + ", this install is " + kInstallTarget);
  }
  if (!check_release(install, manifest, error.message, allow_same)) {
    return error.fail(FailureKind::BadRelease, error.message);
  }
  StageOptions options{.base_url = answer.base, .progress = progress, .key = &key};
  if (blob_fetch) {
    options.fetch = blob_fetch;
    options.streaming = true;
    options.resume_fetch = resume_fetch;
  } else {
    options.fetch = stream_over(fetch);
  }
  return stage(install, text, key.signature.data(), options, error);
}

bool stage(const std::filesystem::path& install, const std::string& manifest_text, const std::uint8_t* signature,
           const StageOptions& options, Failure& error) {
  ReleaseKey key;
  if (options.key) {
    key = *options.key;
  } else {
    update_key(key.public_key.data());
    std::copy(signature, signature + kSignatureBytes, key.signature.begin());
  }
  Manifest manifest;
  if (!parse_manifest_signed_by(manifest_text, key, manifest, error)) return false;
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error.message)) return error.fail(FailureKind::FolderBusy, error.message);
  if (!recover(install, error)) return false;

  const UpdateFolder u{install};
  // A staging of another version, complete or abandoned half way, only
  // takes room the new one may need: its manifest, written before any of
  // its files, says which it is.
  if (platform::entry_kind(u.staged_manifest()) != platform::EntryKind::Missing) {
    Manifest old;
    std::string old_text, old_error;
    if (!read_signed_manifest(u.staged_manifest(), u.staged_sig(), old, old_text, old_error) ||
        old.version != manifest.version) {
      platform::remove_tree(u.staging());
    }
  }
  platform::remove_file(u.ready());

  StageWork w;
  const std::vector<ManifestFile> changed = changed_files(manifest, install);
  w.install = install;
  w.fetch = &options.fetch;
  w.streaming = options.streaming;
  w.blob_base = blob_url(options.base_url, "");
  w.files_dir = u.staged_files();
  w.progress = &options.progress;
  w.budget = options.memory_budget;
  std::vector<ManifestFile> queue, staged;
  std::vector<const ManifestFile*> chunked;
  FolderPresence staged_folders(w.files_dir);
  for (const ManifestFile& f : changed) {
    std::filesystem::path file;
    std::string ignored;
    // Checking what an earlier run staged reads whole files: a stop ends it.
    if (platform::stop_raised()) return error.fail(FailureKind::Stopped, platform::kStoppedMessage);
    if (staged_folders.holds(f.path) && already_staged(w.files_dir, f)) {
      std::uint64_t weight = f.zsize;
      if (!f.chunks.empty()) weight = chunk_weight(f);
      w.total += weight;
      w.completed += weight;
      staged.push_back(f);
      if (native_file_path(w.files_dir, f.path, file, ignored)) w.record(file, f);
    } else if (!f.chunks.empty()) {
      chunked.push_back(&f);
    } else {
      queue.push_back(f);
    }
  }
  // A whole file whose content is also a chunk to stage is written from
  // that chunk's one download.
  std::deque<ManifestFile> one_chunk_files;
  queue = fold_into_chunks(std::move(queue), chunked, one_chunk_files);
  // The bar's whole files; the chunked ones add their chunks (chunk_assembly.h).
  for (const ManifestFile& f : queue) w.total += f.zsize;
  // Before anything is written or fetched: a release, however large it
  // claims to be, must fit beside what the disk already holds.
  std::vector<const ManifestFile*> to_write;
  for (const ManifestFile& f : queue) to_write.push_back(&f);
  to_write.insert(to_write.end(), chunked.begin(), chunked.end());
  if (!room_to_stage(install, bytes_to_stage(to_write, w.files_dir), error)) return false;
  // The staging's version, so that a later staging of another one knows
  // these files for what they are even if this one never completes.
  if (!write_file_durably(u.staged_manifest(), manifest_text) ||
      !write_file_durably(u.staged_sig(), release_signature_file_text(key))) {
    return error.fail(FailureKind::Disk, "cannot write in " + shown_path(u.staging()));
  }
  // The release is accepted under its key list: older lists are refused from now on.
  if (!remember_key_list(install, key)) return key_list_unwritten(install, error);
  w.jobs = plan_blob_jobs(queue, staged);
  w.resume_fetch = options.resume_fetch ? &options.resume_fetch : nullptr;
  // What earlier runs downloaded counts before the bar's first report.
  list_blob_items(w);
  std::vector<const ChunkJob*> chunk_fetches;
  if (!chunked.empty() && !prepare_chunked_files(w, chunked, chunk_fetches, error)) return false;
  list_chunk_items(w, chunk_fetches);
  {
    std::lock_guard lock(w.mutex);
    w.report();
  }
  run_stage_workers(w);
  if (w.error.kind != FailureKind::None) {
    error = std::move(w.error);
    return false;
  }

  // What was verified, so that apply need not read it all again.
  save_file_index_to(u.staged_index(), w.staged);
  // Staged files were only started on their way to the disk: one wait here
  // for all of them and their names, before `ready` says they are there.
  const bool written =
      platform::sync_file_system(install) && write_file_durably(u.ready(), manifest.version + "\n");
  if (!written) return error.fail(FailureKind::Disk, "cannot write in " + shown_path(u.staging()));
  return true;
}

}  // namespace qx::update
