// File size and mtime from stat(2); symbolic links are followed.
#include <sys/stat.h>

#include "platform/file_time.h"

namespace qx {

bool file_stamp(const std::filesystem::path& file, FileStamp& stamp) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

}  // namespace qx
