// The folder lock's name and the engine's way of taking it.
#include "update/lock.h"

#include "platform/name_case.h"
#include "platform/utf8.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// Hex digits of the path hash kept in the name: 128 bits.
constexpr std::size_t kLockNameHashDigits = 32;

}  // namespace

std::string folder_lock_name(const std::filesystem::path& install) {
  // The folder's identity, so that every spelling of it (a link, a
  // junction, a short name, a substituted drive) shares one lock.
  std::filesystem::path full;
  if (!platform::folder_identity(install, full)) {
    std::error_code ec;
    full = std::filesystem::absolute(install, ec);
    if (ec) full = install;
  }
  full = full.lexically_normal();
  std::string text, error;
  if (!path_to_utf8(full.make_preferred(), text, error)) {
    // Not convertible text: its raw native units still name it uniquely.
    const auto& native = full.native();
    text.assign(reinterpret_cast<const char*>(native.data()), native.size() * sizeof native[0]);
  }
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  const std::u16string key = platform::name_case_key(text);
  std::string bytes;
  bytes.reserve(key.size() * 2);
  for (char16_t u : key) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return "quorvex-setup-" + sha256_hex(bytes).substr(0, kLockNameHashDigits);
}

bool lock_folder(const std::filesystem::path& install, platform::NamedLock& lock, std::string& error, int wait_ms) {
  if (lock.acquire(folder_lock_name(install), wait_ms)) return true;
  error = kFolderBusy;
  return false;
}

}  // namespace qx::update
