// The stop flag behind platform/stop_flag.h.
#include "platform/stop_flag.h"

#include <atomic>

namespace qx::platform {
namespace {

std::atomic<bool> g_stop{false};

}  // namespace

bool raise_stop() { return g_stop.exchange(true); }
void lower_stop() { g_stop.store(false); }
bool stop_raised() { return g_stop.load(); }

}  // namespace qx::platform
