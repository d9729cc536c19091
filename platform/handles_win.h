// Owners of Win32 resources (Windows only): kernel handles, find handles,
// registry keys, COM interface pointers and CoTaskMem blocks. Each releases
// its resource exactly once, when it goes out of scope or is reset, so no
// early return in the thin Win32 layers can leak one.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace qx::platform {

// One owner for every resource that is a plain value with a close call.
// Traits: `Raw` (the value type), `empty(raw)` (true for every "none" value
// the API returns) and `close(raw)`. The owner holds "none" as Raw{}.
template <typename Traits>
class Owner {
 public:
  using Raw = typename Traits::Raw;

  Owner() = default;
  explicit Owner(Raw raw) : raw_(Traits::empty(raw) ? Raw{} : raw) {}
  Owner(Owner&& other) noexcept : raw_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { reset(); }

  Raw get() const { return raw_; }
  explicit operator bool() const { return raw_ != Raw{}; }

  // Closes what is held and takes `raw` instead.
  void reset(Raw raw = Raw{}) {
    if (raw_ != Raw{}) Traits::close(raw_);
    raw_ = Traits::empty(raw) ? Raw{} : raw;
  }
  // Gives up ownership without closing.
  Raw release() { return std::exchange(raw_, Raw{}); }
  // For APIs that hand the resource back through a pointer and leave Raw{}
  // there on failure (RegCreateKeyExW): closes what is held first.
  Raw* put() {
    reset();
    return &raw_;
  }

 private:
  Raw raw_{};
};

struct KernelHandleTraits {
  using Raw = HANDLE;
  static bool empty(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct FindHandleTraits {
  using Raw = HANDLE;
  static bool empty(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { FindClose(h); }
};
struct RegKeyTraits {
  using Raw = HKEY;
  static bool empty(HKEY k) { return k == nullptr; }
  static void close(HKEY k) { RegCloseKey(k); }
};

// Files, processes, threads, mutexes, snapshots: CloseHandle.
using KernelHandle = Owner<KernelHandleTraits>;
// A FindFirstFileExW listing: FindClose.
using FindHandle = Owner<FindHandleTraits>;
// An open registry key: RegCloseKey.
using RegKey = Owner<RegKeyTraits>;

// Closes a handle now and says whether the close succeeded: a written file
// reports its last failure there.
inline bool close_now(KernelHandle& handle) {
  const HANDLE h = handle.release();
  return h != nullptr && CloseHandle(h) != 0;
}

// One reference to a COM object, released once.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over the caller's reference
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // For creation calls: IID_PPV_ARGS(ptr.put()), or put_void() with an IID.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

// A block the shell allocated for the caller (a known folder's path, a
// display name): CoTaskMemFree.
template <typename T>
class CoTaskMem {
 public:
  CoTaskMem() = default;
  CoTaskMem(const CoTaskMem&) = delete;
  CoTaskMem& operator=(const CoTaskMem&) = delete;
  ~CoTaskMem() { CoTaskMemFree(p_); }

  T* get() const { return p_; }
  T** put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qx::platform
