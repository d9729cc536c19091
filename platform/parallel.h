// Work over a few threads, the caller's among them. A thread the system
// refuses to start is left out: the ones running take its share.
#pragma once
#include <cstddef>
#include <functional>

namespace qx::platform {

// worker(k) for every k in [0, threads), each on a thread of its own (k = 0
// on the caller's); returns once all have returned.
void run_on_threads(std::size_t threads, const std::function<void(std::size_t worker)>& worker);

// work(item, worker) for every item in [0, count), handed out in order to up
// to `threads` workers; after the first failure no new item starts. False
// when any item failed.
bool run_parallel(std::size_t count, std::size_t threads,
                  const std::function<bool(std::size_t item, std::size_t worker)>& work);

}  // namespace qx::platform
