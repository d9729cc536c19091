// The user's proxy setting through WinHTTP: only the static proxy and its
// bypass list; an automatic configuration script or detection is not run.
#include <windows.h>
#include <winhttp.h>

#include "platform/proxy.h"
#include "platform/utf8.h"

namespace qx::platform {

namespace {

// The strings WinHTTP hands out belong to the caller, freed with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
};

bool to_utf8(LPCWSTR text, std::string& out) {
  std::string error;
  out.clear();
  return !text || wide_to_utf8(std::wstring(text), out, error);
}

}  // namespace

bool read_user_proxy(std::string& server, std::string& bypass) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
  GlobalText auto_url, proxy, list;
  auto_url.text = config.lpszAutoConfigUrl;
  proxy.text = config.lpszProxy;
  list.text = config.lpszProxyBypass;
  return proxy.text && to_utf8(proxy.text, server) && to_utf8(list.text, bypass);
}

}  // namespace qx::platform
