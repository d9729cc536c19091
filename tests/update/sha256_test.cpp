// SHA-256: known answers for both engines, block-boundary lengths and
// split feeding against libsodium, and file hashing in 64 KiB reads.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

#include "tests/update/test_support.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// Portable always runs; ShaNi is added only when sha256_engine_available reports it usable, so
// each test covers every engine this machine has.
std::vector<Sha256Engine> engines() {
  std::vector<Sha256Engine> e{Sha256Engine::Portable};
  if (sha256_engine_available(Sha256Engine::ShaNi)) e.push_back(Sha256Engine::ShaNi);
  return e;
}

// Label for the failure messages.
const char* name(Sha256Engine e) { return e == Sha256Engine::ShaNi ? "sha-ni" : "portable"; }

// libsodium's crypto_hash_sha256 is an independent reference. Callers run sodium_init first.
std::string reference_hex(std::string_view bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(d, sizeof d);
}

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The inputs span the empty message, a short one, lengths whose padding needs a second block,
  // and a million bytes of input.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (Sha256Engine e : engines()) {
    for (const Case& c : cases) {
      EXPECT_EQ(to_hex(sha256(c.input, e)), c.digest) << name(e) << " on " << c.input.size() << " bytes";
    }
  }
  // sha256_hex, with no engine given, must give the same digest.
  EXPECT_EQ(sha256_hex("abc"), cases[1].digest);
}

// Every length from 0 to 200 crosses the 55/56/64-byte padding cases and
// several block boundaries; each is also fed in two pieces at every split.
TEST(Sha256, LengthsAroundBlockBoundariesMatchLibsodium) {
  // sodium_init returns 0, or 1 when already initialized, and a negative value on failure.
  ASSERT_GE(sodium_init(), 0);
  std::string data;
  // i * 7 + 3 wraps through the char range, giving bytes that do not repeat within a block.
  for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  for (Sha256Engine e : engines()) {
    for (std::size_t len = 0; len <= data.size(); ++len) {
      const std::string_view msg(data.data(), len);
      const std::string want = reference_hex(msg);
      ASSERT_EQ(to_hex(sha256(msg, e)), want) << name(e) << " length " << len;
      // Every split is fed below length 70, which covers all splits around the first block
      // boundary. Longer lengths step by 13 to keep the run short. Split 0 and a split equal to
      // len each feed one empty piece.
      for (std::size_t split = 0; split <= len; split += (len < 70 ? 1 : 13)) {
        Sha256 h = sha256_begin(e);
        sha256_update(h, msg.data(), split);
        sha256_update(h, msg.data() + split, len - split);
        ASSERT_EQ(to_hex(sha256_end(h)), want) << name(e) << " length " << len << " split " << split;
      }
    }
  }
}

TEST(Sha256, RandomDataInRandomPiecesMatchesLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 8; ++round) {
    // The length is below 1 MiB and may be 0.
    std::string data(rng() % (1 << 20), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::string want = reference_hex(data);
    for (Sha256Engine e : engines()) {
      Sha256 h = sha256_begin(e);
      for (std::size_t at = 0; at < data.size();) {
        // Pieces are below 200000 bytes and may be empty. min keeps the last piece inside the
        // data.
        const std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 200000);
        sha256_update(h, data.data() + at, n);
        at += n;
      }
      EXPECT_EQ(to_hex(sha256_end(h)), want) << name(e) << " on " << data.size() << " bytes";
    }
  }
}

TEST(Sha256, FilesAreHashedWholeOrNotAtAll) {
  test::TempDir dir;
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(7);
  // The sizes sit around a 64 KiB read: empty, one byte, one short, exact, one over, and three
  // reads plus a remainder.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3 * 65536 + 100}}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const auto file = dir.path() / (std::to_string(size) + ".bin");
    test::write_file(file, data);
    EXPECT_EQ(sha256_file_hex(file), reference_hex(data)) << size << " bytes";
  }
  // A missing file and a folder both give the empty string rather than a digest.
  EXPECT_EQ(sha256_file_hex(dir.path() / "missing"), "");
  EXPECT_EQ(sha256_file_hex(dir.path()), "") << "a folder has no hash";
}

TEST(Sha256, HexRoundTripAndRejections) {
  std::uint8_t out[3];
  // Upper and lower case digits are both accepted; to_hex writes lowercase.
  EXPECT_TRUE(from_hex("00aBfF", out, 3));
  EXPECT_EQ(to_hex(out, 3), "00abff");
  // An odd digit count, a non-hex character and more digits than the 3-byte output holds are all
  // rejected.
  EXPECT_FALSE(from_hex("00abf", out, 3));
  EXPECT_FALSE(from_hex("00abfg", out, 3));
  EXPECT_FALSE(from_hex("00abff00", out, 3));
}

}  // namespace
}  // namespace qx::update
