// A named mutex in the session's namespace: an ended holder leaves it
// abandoned, which the next taker owns.
#include <windows.h>

#include "platform/handles_win.h"
#include "platform/named_lock_native.h"
#include "platform/utf8.h"

namespace qx::platform {

NativeLock::~NativeLock() {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

NativeResult native_try_lock(const std::string& name, NativeLock& lock) {
  std::wstring wide;
  std::string error;
  if (!utf8_to_wide("Local\\" + name, wide, error)) return NativeResult::Failed;
  KernelHandle mutex(CreateMutexW(nullptr, FALSE, wide.c_str()));
  if (!mutex) return NativeResult::Failed;
  const DWORD r = WaitForSingleObject(mutex.get(), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    lock.handle = reinterpret_cast<std::intptr_t>(mutex.release());
    return NativeResult::Taken;
  }
  return r == WAIT_TIMEOUT ? NativeResult::Busy : NativeResult::Failed;
}

void native_unlock(NativeLock& lock) {
  if (lock.handle == -1) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(lock.handle);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  lock.handle = -1;
}

}  // namespace qx::platform
