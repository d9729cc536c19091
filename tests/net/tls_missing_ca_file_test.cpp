// A QX_UPDATE_CA_FILE that does not exist leaves the system roots in charge:
// secure connections still get as far as checking the server's certificate
// (which no system root vouches for here). Its own process, because the TLS
// set-up runs once per process.
#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/support/test_servers.h"

namespace {

TEST(TlsMissingCaFile, SystemRootsStillLoad) {
  std::string error;
  const qx::test::TestServers* servers = qx::test::test_servers(error);
  ASSERT_NE(servers, nullptr) << error;
  qx::test::set_environment("QX_UPDATE_CA_FILE", servers->www + "/no-such-ca.pem");
  std::string body;
  error.clear();
  EXPECT_FALSE(qx::net::http_get(servers->https_url("/small.txt"), 1000, body, error, {}));
  EXPECT_EQ(error, "cannot open a secure connection to localhost");
  error.clear();
  EXPECT_TRUE(qx::net::http_get(servers->http_url("/small.txt"), 1000, body, error, {})) << error;
}

}  // namespace
