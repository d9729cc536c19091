// The worker slot and the publication path shared by every worker.
#include "setup/state.h"

#ifdef _WIN32
#include <objbase.h>
#include <windows.h>
#endif

namespace qx::setup {

// A function-local static, built on first use with thread-safe initialization, so every caller in
// the process shares one state.
SetupState& state() {
  static SetupState instance;
  return instance;
}

void post_state_changed() {
#ifdef _WIN32
  if (void* w = state().window) PostMessageW(static_cast<HWND>(w), WM_STATE_CHANGED, 0, 0);
#endif
}

void start(void (*fn)(), bool mark_busy) {
  SetupState& s = state();
  // The slot holds one thread: assigning over a still-joinable std::thread calls std::terminate,
  // so the previous worker is joined first.
  if (s.worker.joinable()) s.worker.join();
  s.cancel_requested.exchange(false);
  if (mark_busy) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.published.busy = true;
    s.published.succeeded = false;
  }
  s.worker = std::thread([fn] {
#ifdef _WIN32
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fn();
    if (SUCCEEDED(com)) CoUninitialize();
#else
    fn();
#endif
  });
}

}  // namespace qx::setup
