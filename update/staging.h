// Staging: every file of a release that differs from the installation is
// downloaded as a zstd blob, verified, decompressed and written below
// `update/staged`, with the signed manifest, and then marked complete
// (`ready`). An interrupted staging keeps its complete files for the retry.
// A file that comes in chunks is assembled at its offsets from the chunks
// the installed release or an interrupted run's partial file already has
// and from fetched ones, then checked whole.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/answer.h"
#include "update/fetch.h"
#include "update/fetch_stream.h"
#include "update/file_io.h"
#include "update/manifest.h"

namespace qx::update {

// The target this program asks the update service for; a release built for
// any other target is refused even on a fresh folder.
inline constexpr char kInstallTarget[] = "windows";

std::filesystem::path update_dir(const std::filesystem::path& install);   // install/update
std::filesystem::path staging_dir(const std::filesystem::path& install);  // install/update/staged
// Size, time and hash of each staged file as staging verified it, in the
// file index's form: apply trusts an entry while the file's stamp matches.
std::filesystem::path staged_index_file(const std::filesystem::path& install);  // install/update/staged/index.toml

// The blob of a file: base, a '/' when the base lacks one, "blobs/", sha256.
std::string blob_url(const std::string& base, const std::string& sha256);

// Fetches and pre-checks the answer's manifest, then stages it. `allow_same`
// lets the release equal the installed version (repair, reinstall).
bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const ProgressFn& progress, std::string& error, bool allow_same);
// The same with the blobs streamed through `blob_fetch` (when set) straight
// into their staged files: memory per download stays a few MB.
bool stage_release(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                   const StreamFetchFn& blob_fetch, const ProgressFn& progress, std::string& error,
                   bool allow_same);

// Verifies the manifest's signature and stages its changed files with up to
// 32 download workers (the caller's thread is one of them).
bool stage(const std::filesystem::path& install, const std::string& manifest_text, const std::uint8_t* signature,
           const std::string& base_url, const FetchFn& fetch, const ProgressFn& progress, std::string& error);

// stage() with an explicit bound on the blob and file bytes held in memory
// at once (at least one file is always in flight).
bool stage_within(const std::filesystem::path& install, const std::string& manifest_text,
                  const std::uint8_t* signature, const std::string& base_url, const FetchFn& fetch,
                  const ProgressFn& progress, std::string& error, std::uint64_t memory_budget);

// stage() with the blobs streamed: nothing waits on a memory budget.
bool stage_streaming(const std::filesystem::path& install, const std::string& manifest_text,
                     const std::uint8_t* signature, const std::string& base_url, const StreamFetchFn& fetch,
                     const ProgressFn& progress, std::string& error);

// The one implementation: `streaming` says whether bodies arrive in pieces
// (else the fetch holds each whole body, which the budget bounds).
bool stage_blobs(const std::filesystem::path& install, const std::string& manifest_text,
                 const std::uint8_t* signature, const std::string& base_url, const StreamFetchFn& fetch,
                 bool streaming, const ProgressFn& progress, std::string& error, std::uint64_t memory_budget);

// The budget stage() uses: kStagingMemoryBudget, or a quarter of physical
// memory when that is smaller.
std::uint64_t staging_memory_budget();

// The version of a complete, verified staging, or "".
std::string staged_version(const std::filesystem::path& install);

// The manifest's files whose installed copy is missing or differs, found
// through the file index (which is saved when it learned something).
std::vector<ManifestFile> changed_files(const Manifest& manifest, const std::filesystem::path& install);

}  // namespace qx::update
