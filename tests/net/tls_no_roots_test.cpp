// With no usable certificate at all, the first secure connection fails with
// "no certificates to check ..." and so does every later one, even after
// QX_UPDATE_CA_FILE names a good file. The system store is replaced by an
// empty one: this file's read_system_roots is linked instead of the
// platform's.
#include <gtest/gtest.h>

#include "net/http.h"
#include "platform/trust_store.h"
#include "tests/support/test_servers.h"

namespace qx::platform {
void read_system_roots(TrustAnchors&) {}
}  // namespace qx::platform

namespace {

TEST(TlsNoRoots, FailsForTheRestOfTheProcess) {
  std::string error;
  const qx::test::TestServers* servers = qx::test::test_servers(error);
  ASSERT_NE(servers, nullptr) << error;
  qx::test::set_environment("QX_UPDATE_CA_FILE", servers->www + "/no-such-ca.pem");
  std::string body;
  error.clear();
  EXPECT_FALSE(qx::net::http_get(servers->https_url("/small.txt"), 1000, body, error, {}));
  EXPECT_EQ(error, "no certificates to check localhost with");

  qx::test::set_environment("QX_UPDATE_CA_FILE", servers->ca_file);
  error.clear();
  EXPECT_FALSE(qx::net::http_get(servers->https_url("/small.txt", "127.0.0.1"), 1000, body, error, {}));
  EXPECT_EQ(error, "no certificates to check 127.0.0.1 with");
}

}  // namespace
