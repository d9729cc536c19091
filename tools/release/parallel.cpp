// The worker count for --jobs.
#include "tools/release/parallel.h"

#include <algorithm>
#include <thread>

#include "tools/release/release_limits.h"

namespace qx::release {

unsigned job_count(unsigned requested) {
  unsigned n = requested != 0 ? requested : std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxJobs);
}

}  // namespace qx::release
