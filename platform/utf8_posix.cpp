// Native paths are UTF-8 bytes here; conversion only validates.
#include "platform/utf8.h"

namespace qx {

bool path_from_utf8(std::string_view text, std::filesystem::path& path, std::string& error) {
  if (!utf8_valid(text)) {
    error = kConvertError;
    return false;
  }
  path = std::filesystem::path(std::string(text));
  return true;
}

bool path_to_utf8(const std::filesystem::path& path, std::string& text, std::string& error) {
  const std::string& native = path.native();
  if (!utf8_valid(native)) {
    error = kConvertError;
    return false;
  }
  text = native;
  return true;
}

}  // namespace qx
