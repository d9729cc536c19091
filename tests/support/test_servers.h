// The real servers of a test run (tests/support/servers.sh): nginx over HTTP
// and HTTPS on loopback, certificates of a test CA, and an old-TLS server.
// Under ctest they come from the "servers" fixture through QX_TEST_SERVERS;
// a native test run by hand starts its own for the life of the process.
#pragma once
#include <cstdint>
#include <string>

namespace qx::test {

struct TestServers {
  int http_port = 0;
  int https_port = 0;       // certificate for localhost and 127.0.0.1
  int other_host_port = 0;  // certificate for another host name
  int expired_port = 0;     // expired certificate for localhost
  int old_tls_port = 0;     // only TLS 1.0 and 1.1
  int short_keepalive_port = 0;  // HTTPS, closes idle connections after 300 ms
  int proxy_port = 0;       // tinyproxy, open
  int proxy_auth_port = 0;  // tinyproxy, user "quorvex", password "proxy-secret"
  std::string proxy_log;    // their logs, as this platform names the files
  std::string proxy_auth_log;
  std::string ca_file;      // the test CA, as this platform names the file
  std::string www;          // the folder nginx serves, as this platform names it
  std::uint64_t big_size = 0;
  std::string big_sha256;   // of www/big.bin

  std::string http_url(const std::string& path) const;
  std::string https_url(const std::string& path, const std::string& host = "localhost") const;
};

// The servers, or nullptr with a reason in error.
const TestServers* test_servers(std::string& error);

// A path of the Linux host as this platform names it (Z:\... under Wine).
std::string host_path(const std::string& unix_path);

// Sets an environment variable for this process (the wide API on Windows).
void set_environment(const char* name, const std::string& value);

// SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace qx::test
