// The release key: the secret key file is private and never overwritten,
// the tool prints only the public key, and signatures are the ones the
// installer's check accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tests/tools/release_support.h"
#include "tools/release/keys.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  status = ::pclose(p);
  return out;
}

TEST(ReleaseKeys, KeygenWritesAPrivateFileAndPrintsOnlyThePublicKey) {
  const char* exe = std::getenv("QX_RELEASE_EXE");
  ASSERT_NE(exe, nullptr);
  test::TempDir dir;
  const fs::path key = dir.path() / "release.key";
  // A permissive umask must not widen the file's mode.
  int status = -1;
  const std::string out = run("umask 000; '" + std::string(exe) + "' keygen --out '" + key.string() + "' 2>&1", status);
  ASSERT_EQ(status, 0) << out;

  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SecretKey secret;
  std::string error;
  ASSERT_TRUE(read_secret_key(key, secret, error)) << error;
  const std::string public_hex = public_key_hex(secret);
  EXPECT_EQ(out, public_hex + "\n");
  // Neither the seed nor any long piece of the secret appears in the output.
  const std::string secret_hex = update::to_hex(secret.bytes.data(), 32);
  for (std::size_t at = 0; at + 16 <= secret_hex.size(); at += 8)
    EXPECT_EQ(out.find(secret_hex.substr(at, 16)), std::string::npos);

  // A second keygen onto the same file refuses and leaves it as it was.
  const std::string before = test::read_file(key);
  const std::string again = run("'" + std::string(exe) + "' keygen --out '" + key.string() + "' 2>&1", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(again.find("refusing to overwrite"), std::string::npos) << again;
  EXPECT_EQ(test::read_file(key), before);
}

TEST(ReleaseKeys, SignaturesVerifyWithTheInstallersCheck) {
  test::TempDir dir;
  std::string public_hex, error;
  ASSERT_TRUE(generate_key_file(dir.path() / "k", public_hex, error)) << error;
  SecretKey secret;
  ASSERT_TRUE(read_secret_key(dir.path() / "k", secret, error)) << error;
  EXPECT_EQ(public_key_hex(secret), public_hex);

  std::uint8_t key[32], signature[64];
  ASSERT_TRUE(update::from_hex(public_hex, key, sizeof key));
  const std::string text = "version = \"1.0.0\"\r\n";
  ASSERT_TRUE(update::from_hex(sign_manifest(secret, text), signature, sizeof signature));
  EXPECT_TRUE(update::check_manifest_signature(key, text, signature));
  EXPECT_FALSE(update::check_manifest_signature(key, "version = \"1.0.0\"\n", signature));
}

TEST(ReleaseKeys, BrokenKeyFilesAreRefused) {
  test::TempDir dir;
  std::string public_hex, error;
  ASSERT_TRUE(generate_key_file(dir.path() / "k", public_hex, error));
  const std::string good = test::read_file(dir.path() / "k");
  std::string other_half = good;
  // Public half that does not belong to the seed.
  other_half[other_half.size() - 3] = other_half[other_half.size() - 3] == 'a' ? 'b' : 'a';
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no header", good.substr(good.find('\n') + 1)},
      {"short", good.substr(0, good.size() - 3)},
      {"mismatched public half", other_half},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    test::write_file(dir.path() / "bad", content);
    SecretKey secret;
    error.clear();
    EXPECT_FALSE(read_secret_key(dir.path() / "bad", secret, error));
    EXPECT_NE(error.find("not a quorvex-release secret key file"), std::string::npos) << error;
  }
  SecretKey secret;
  EXPECT_FALSE(read_secret_key(dir.path() / "absent", secret, error));
  EXPECT_NE(error.find("cannot read the key file"), std::string::npos);
}

}  // namespace
}  // namespace qx::release
