// Work items over threads.
#include "tools/release/parallel.h"

#include <algorithm>

#include "tools/release/release_limits.h"

namespace qx::release {

unsigned job_count(unsigned requested) {
  unsigned n = requested != 0 ? requested : std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxJobs);
}

bool run_parallel(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (;;) {
      if (failed.load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      if (!work(i)) failed.store(true);
    }
  };
  const std::size_t extra = std::min<std::size_t>(threads, count) > 0
                                ? std::min<std::size_t>(threads, count) - 1
                                : 0;
  std::vector<std::thread> pool;
  pool.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  return !failed.load();
}

}  // namespace qx::release
