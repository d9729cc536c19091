// Chunked files of a staging, assembled in place: each one's ".part" (kept
// when an earlier run left it at the right size) gets the chunks a kept
// range or the installed release already has, then the fetched ones, and is
// checked whole and renamed once its last chunk is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/blob_stream.h"
#include "update/failure.h"
#include "update/manifest.h"
#include "update/stage_work.h"

namespace qx::update {

// Opens the chunked files' targets, plans their chunk jobs and serves every
// chunk it can from disk; `fetches` receives the jobs left to download. Every
// distinct chunk adds its blob's size to the bar's total, and those served
// from disk count as done as they are served.
bool prepare_chunked_files(StageWork& w, const std::vector<const ManifestFile*>& chunked,
                           std::vector<const ChunkJob*>& fetches, Failure& error);

// Fetches one chunk's blob and writes its content at every place as it
// comes out, front to back through the files' reorder window; a file whose last chunk this was is finished.
bool stage_chunk(StageWork& w, std::size_t k, const ChunkJob& job, BlobStager& stager, const std::string& then,
                 Failure& error);

}  // namespace qx::update
