// Finds (or, natively, starts) the servers of servers.sh and reads their
// servers.env.
#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/test_servers.h"

#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/whole_file.h"

namespace qx::test {

namespace {

#ifndef _WIN32
// The path is kept globally because the atexit handler takes no arguments.
std::string g_own_dir;
void stop_own_servers() {
  std::string cmd = "bash '" QX_TEST_SUPPORT_DIR "/servers.sh' stop '" + g_own_dir + "'";
  (void)std::system(cmd.c_str());
}

bool start_own_servers(std::string& dir, std::string& error) {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's name.
  char pattern[] = "/tmp/qx-servers.XXXXXX";
  if (!mkdtemp(pattern)) {
    error = "no temporary folder for the servers";
    return false;
  }
  dir = pattern;
  std::string cmd = "bash '" QX_TEST_SUPPORT_DIR "/servers.sh' start '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
    error = "servers.sh did not start the servers";
    return false;
  }
  g_own_dir = dir;
  // The stop handler is registered only after the start succeeded.
  std::atexit(stop_own_servers);
  return true;
}
#endif

bool load(TestServers& s, std::string& error) {
  std::string dir;
  // An empty value is treated the same as an unset variable.
  if (!platform::environment_value("QX_TEST_SERVERS", dir) || dir.empty()) {
#ifdef _WIN32
    error = "QX_TEST_SERVERS is not set: run this test through ctest (fixture servers)";
    return false;
#else
    if (!start_own_servers(dir, error)) return false;
#endif
  }
  std::string text;
  if (!platform::read_whole_file(host_path(dir + "/servers.env"), text)) {
    error = "cannot read " + dir + "/servers.env";
    return false;
  }
  std::map<std::string, std::string> v;
  std::size_t pos = 0;
  // Each line is split at its first '='. Lines without '=' are skipped, a repeated key keeps its
  // last value, and a trailing '\r' would stay part of the value.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  // A missing key reads as "" through operator[], which gives port 0, an empty path or an empty
  // hash.
  s.http_port = std::atoi(v["http_port"].c_str());
  s.https_port = std::atoi(v["https_port"].c_str());
  s.other_host_port = std::atoi(v["other_host_port"].c_str());
  s.expired_port = std::atoi(v["expired_port"].c_str());
  s.old_tls_port = std::atoi(v["old_tls_port"].c_str());
  s.short_keepalive_port = std::atoi(v["short_keepalive_port"].c_str());
  s.proxy_port = std::atoi(v["proxy_port"].c_str());
  s.proxy_auth_port = std::atoi(v["proxy_auth_port"].c_str());
  s.proxy_log = host_path(v["proxy_log"]);
  s.proxy_auth_log = host_path(v["proxy_auth_log"]);
  s.ca_file = host_path(v["ca_file"]);
  s.www = host_path(v["www"]);
  s.big_size = std::strtoull(v["big_size"].c_str(), nullptr, 10);
  s.big_sha256 = v["big_sha256"];
  // Only the HTTP port, the HTTPS port and the CA file are required. Every other field can be zero
  // or empty.
  if (!s.http_port || !s.https_port || s.ca_file.empty()) {
    error = "servers.env is incomplete";
    return false;
  }
  return true;
}

}  // namespace

std::string TestServers::http_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port) + path;
}

std::string TestServers::https_url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port) + path;
}

const TestServers* test_servers(std::string& error) {
  static std::mutex mutex;
  static bool tried = false;
  static bool ok = false;
  static std::string reason;
  static TestServers servers;
  std::lock_guard<std::mutex> lock(mutex);
  // Loading happens once, under the lock. A failure is cached as well, so later callers get the
  // same reason and nothing is retried.
  if (!tried) {
    tried = true;
    ok = load(servers, reason);
  }
  if (!ok) error = reason;
  return ok ? &servers : nullptr;
}

std::string host_path(const std::string& unix_path) {
#ifdef _WIN32
  // Only absolute POSIX paths are mapped. For example, "/srv/www" becomes "Z:\srv\www", while
  // empty and relative paths are returned as they are.
  if (unix_path.empty() || unix_path[0] != '/') return unix_path;
  std::string p = "Z:" + unix_path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
#else
  return unix_path;
#endif
}

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  // The name is widened one char at a time, which only fits ASCII names. The value is converted
  // from UTF-8 with a first call that measures the length and a second that fills the buffer.
  std::wstring n(name, name + std::char_traits<char>::length(name));
  int len = MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0);
  std::wstring v(static_cast<std::size_t>(len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), v.data(), len);
  SetEnvironmentVariableW(n.c_str(), v.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  // The final 0 selects SHA-256 rather than SHA-224.
  mbedtls_sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, 0);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lowercase hex digits, high nibble first, so 0xA5 becomes "a5" and the
  // whole digest becomes 64 characters.
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace qx::test
