// Fetching and checking the carried setup program.
#include "update/carried_setup.h"

#include <zstd.h>

#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {

// Checks run cheapest first: the downloaded size, then the content size the frame header declares,
// then the decompression, then the SHA-256 of the result.
bool fetch_carried_setup(const std::string& base_url, const CarriedSetup& setup, const FetchFn& fetch,
                         const ProgressFn& progress, std::string& program, Failure& error) {
  program.clear();
  std::string blob, why;
  if (!fetch(blob_url(base_url, setup.sha256), setup.zsize, blob, why, progress))
    return error.fail(FailureKind::Network, "the newer setup program could not be downloaded: " + why);
  // Each refusal empties `program`, so a caller never sees bytes that failed a check.
  const auto refuse = [&](const std::string& what) {
    program.clear();
    return error.fail(FailureKind::DamagedBlob, "the newer setup program was refused: " + what);
  };
  if (blob.size() != setup.zsize) return refuse("its download is not the size the release lists");
  // The declared size is compared with the release's listed size before the resize, so the
  // buffer's size comes from the listed value and not from an unchecked header.
  const unsigned long long size = ZSTD_getFrameContentSize(blob.data(), blob.size());
  if (size != setup.size) return refuse("it is not the size the release lists");
  program.resize(static_cast<std::size_t>(size));
  const std::size_t got = ZSTD_decompress(program.data(), program.size(), blob.data(), blob.size());
  if (ZSTD_isError(got) || got != setup.size) return refuse("its download is damaged");
  if (sha256_hex(program) != setup.sha256) return refuse("it does not match the release's SHA-256");
  return true;
}

}  // namespace qx::update
