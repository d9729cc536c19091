// The extended ("\\?\") form of Windows paths; see long_path.h.
#include "platform/long_path.h"

#include <vector>

namespace qx::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The names after the root, with "." dropped and ".." applied. False for a
// name ending in '.' or ' ', which Windows trims only from a parsed path:
// such a path keeps its ordinary form so that it names the same file.
bool normalised_rest(std::wstring_view rest, std::wstring& out) {
  std::vector<std::wstring_view> names;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !is_separator(rest[i])) ++i;
    const std::wstring_view name = rest.substr(start, i - start);
    if (name.empty() || name == L".") continue;
    if (name != L".." && (name.back() == L'.' || name.back() == L' ')) return false;
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  out.clear();
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (n) out += L'\\';
    out += names[n];
  }
  return true;
}

}  // namespace

std::wstring extended_path(std::wstring_view path) {
  const bool separator_trailing = !path.empty() && is_separator(path.back());
  // "\\?\..." and "\\.\..." (any separators) are already past the parser.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
      is_separator(path[3])) {
    return std::wstring(path);
  }
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == L':' && is_separator(path[2])) {
    std::wstring rest;
    if (!normalised_rest(path.substr(3), rest)) return std::wstring(path);
    std::wstring out = L"\\\\?\\";
    out += path[0];
    out += L":\\";
    out += rest;
    return out;
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share\rest: the server and share stay as they are.
    std::wstring_view rest = path.substr(2);
    std::size_t i = 0;
    while (i < rest.size() && !is_separator(rest[i])) ++i;
    const std::wstring_view server = rest.substr(0, i);
    while (i < rest.size() && is_separator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    const std::wstring_view share = rest.substr(i, j - i);
    if (server.empty() || share.empty()) return std::wstring(path);
    std::wstring out = L"\\\\?\\UNC\\";
    out += server;
    out += L'\\';
    out += share;
    std::wstring tail;
    if (!normalised_rest(rest.substr(j), tail)) return std::wstring(path);
    if (!tail.empty()) {
      out += L'\\';
      out += tail;
    } else if (separator_trailing) {
      out += L'\\';
    }
    return out;
  }
  return std::wstring(path);
}

}  // namespace qx::platform
