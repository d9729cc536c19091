// Runs numbered work items over a few threads. Items are handed out in
// order; after the first failure no new item starts.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace qx::release {

// Worker count for a --jobs value: 0 means every core.
unsigned job_count(unsigned requested);

// work(i) for i in [0, count) on up to `threads` threads (the caller's
// included); false when any item failed.
bool run_parallel(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& work);

}  // namespace qx::release
