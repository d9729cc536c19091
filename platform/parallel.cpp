// Work items over threads.
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace qx::platform {

void run_on_threads(std::size_t threads, const std::function<void(std::size_t)>& worker) {
  std::vector<std::thread> pool;
  if (threads > 1) pool.reserve(threads - 1);
  for (std::size_t k = 1; k < threads; ++k) {
    try {
      // When the system refuses a thread, no further threads are started.
      pool.emplace_back(worker, k);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones running take the rest
    }
  }
  // The caller runs worker 0 before joining, so even threads of 0 or 1 runs worker(0) once.
  worker(0);
  for (std::thread& t : pool) t.join();
}

bool run_parallel(std::size_t count, std::size_t threads, const std::function<bool(std::size_t, std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // At least one worker, so a count of 0 still runs one, which returns at once.
  run_on_threads(std::max<std::size_t>(1, std::min(threads, count)), [&](std::size_t worker) {
    for (;;) {
      if (failed.load()) return;
      // fetch_add hands each index to exactly one worker.
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      // A failure only stops new items; items that other workers already started run to their end.
      if (!work(i, worker)) failed.store(true);
    }
  });
  return !failed.load();
}

}  // namespace qx::platform
