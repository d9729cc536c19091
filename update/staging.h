// Staging: every file of a release that differs from the installation is
// downloaded as a zstd blob, verified, decompressed and written below
// `update/staged` (layout.h), with the signed manifest, and then marked
// complete (`ready`). The size, time and hash of each staged file as staging
// verified it is kept in the file index's form: apply trusts an entry while
// the file's stamp matches. An interrupted staging keeps its complete files
// for the retry. A file that comes in chunks is assembled at its offsets
// (chunk_assembly.h); the download workers are in stage_work.h.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/answer.h"
#include "update/failure.h"
#include "update/fetch.h"
#include "update/fetch_stream.h"
#include "update/file_io.h"
#include "update/layout.h"
#include "update/manifest.h"
#include "update/release_key.h"

namespace qx::update {

// The target this program asks the update service for; a release built for
// any other target is refused even on a fresh folder.
inline constexpr char kInstallTarget[] = "windows";

// The blob of a file: base, a '/' when the base lacks one, "blobs/", sha256.
std::string blob_url(const std::string& base, const std::string& sha256);

// Fetches and pre-checks the answer's manifest, then stages it. `allow_same`
// lets the release equal the installed version (repair, reinstall).
bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const ProgressFn& progress, Failure& error, bool allow_same);
// The same with the blobs streamed through `blob_fetch` (when set) straight
// into their staged files: memory per download stays a few MB.
bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const StreamFetchFn& blob_fetch, const ProgressFn& progress, Failure& error, bool allow_same);

// The same, and a large blob whose download was cut (in this run or an
// earlier one) is resumed through `resume_fetch` (when set): only its
// missing bytes are asked for, and the whole content's hash is checked as
// for any blob.
bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const StreamFetchFn& blob_fetch, const RangeFetchFn& resume_fetch, const ProgressFn& progress,
                   Failure& error, bool allow_same);

// The budget staging holds whole bodies within by default:
// kStagingMemoryBudget, or a quarter of physical memory when that is smaller.
std::uint64_t staging_memory_budget();

struct StageOptions {
  std::string base_url;  // the release's; its blobs are at blob_url(base_url, sha256)
  StreamFetchFn fetch;   // the blobs' fetch
  // Bodies arrive piece by piece (nothing waits on the budget); else the
  // fetch holds each whole body, and memory_budget bounds the blob and file
  // bytes held at once (at least one file is always in flight).
  bool streaming = false;
  // The rest of a large blob a cut download kept the first bytes of
  // (kResumableBlobBytes); none: such a blob is fetched again whole.
  RangeFetchFn resume_fetch;
  // (done, total): total is the compressed size of what this staging
  // downloads or earlier runs downloaded for it; done starts at the latter.
  ProgressFn progress;
  std::uint64_t memory_budget = staging_memory_budget();
  // The key the manifest must verify under (release_key.h); none: the
  // single update key with the signature stage() is given.
  const ReleaseKey* key = nullptr;
};

// Verifies the manifest's signature and stages its changed files with up to
// 32 download workers (the caller's thread is one of them).
bool stage(const std::filesystem::path& install, const std::string& manifest_text, const std::uint8_t* signature,
           const StageOptions& options, Failure& error);

// The version of a complete, verified staging, or "".
std::string staged_version(const std::filesystem::path& install);

// The manifest's files whose installed copy is missing or differs, found
// through the file index (which is saved when it learned something).
std::vector<ManifestFile> changed_files(const Manifest& manifest, const std::filesystem::path& install);

}  // namespace qx::update
