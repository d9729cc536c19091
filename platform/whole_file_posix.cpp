// POSIX side of platform/whole_file.h.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/whole_file.h"

namespace qx::platform {

// Clears bytes first, so a failed open returns false with bytes empty; the unique_ptr closes the
// file on every return path.
bool read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.append(buffer, n);
  // fread returns 0 both at end of file and on a read error; ferror tells them apart, leaving
  // partly read bytes on failure.
  return std::ferror(f.get()) == 0;
}

bool environment_value(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

}  // namespace qx::platform
