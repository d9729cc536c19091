// The newer setup program a release carries: fetched as a blob, decompressed
// and checked against the size and SHA-256 its signed manifest lists, before
// anything starts it.
#pragma once
#include <string>

#include "update/failure.h"
#include "update/fetch.h"
#include "update/manifest.h"

namespace qx::update {

// The program's bytes in `program` once its blob has exactly the listed
// compressed size and decompresses to exactly the listed bytes. Network on a
// failed fetch; DamagedBlob (nothing kept) for anything that does not match.
bool fetch_carried_setup(const std::string& base_url, const CarriedSetup& setup, const FetchFn& fetch,
                         const ProgressFn& progress, std::string& program, Failure& error);

}  // namespace qx::update
