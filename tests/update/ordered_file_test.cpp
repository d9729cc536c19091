// Chunked files written front to back through the reorder window: for each
// arrival order the file comes out right, the bytes a file system would
// zero-fill (each write's start past the end written before it) stay at
// what the window allows, and the window never holds more than its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_writer.h"
#include "tests/support/temp_files.h"
#include "update/ordered_file.h"

namespace qx::update {
namespace {

constexpr std::size_t kPiece = 4096;
constexpr std::size_t kPieces = 24;

// One arrival: a piece, or a piece's later place repeating an earlier one.
struct Arrival {
  std::size_t piece;
  std::size_t repeats = kPieces;  // kPieces: not a repeat
};

std::vector<Arrival> in_order(std::size_t from = 0, std::size_t to = kPieces) {
  std::vector<Arrival> a;
  for (std::size_t i = from; i < to; ++i) a.push_back({i});
  return a;
}

std::vector<Arrival> reversed() {
  std::vector<Arrival> a = in_order();
  std::reverse(a.begin(), a.end());
  return a;
}

// Each piece arrives at most `reach` places early.
std::vector<Arrival> jittered(std::size_t reach) {
  std::vector<Arrival> a = in_order();
  std::mt19937 rng(7);
  for (std::size_t i = 0; i + reach < a.size(); i += reach + 1) {
    std::shuffle(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + reach + 1),
                 rng);
  }
  return a;
}

std::vector<Arrival> shuffled() {
  std::vector<Arrival> a = in_order();
  std::shuffle(a.begin(), a.end(), std::mt19937(11));
  return a;
}

// The last piece holds the same bytes as piece `first`, and arrives with it.
std::vector<Arrival> repeated_far(std::size_t first, std::vector<Arrival> rest) {
  std::vector<Arrival> a{{first}, {kPieces - 1, first}};
  for (const Arrival& r : rest) {
    if (r.piece != first && r.piece != kPieces - 1) a.push_back(r);
  }
  return a;
}

struct Case {
  const char* name;
  std::vector<Arrival> order;
  std::size_t window;  // in pieces
  bool resumed = false;
  std::size_t max_gap = 0;  // in pieces; kPieces: any
  bool forced = false;      // the window had to write pieces early
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OrderedFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(OrderedFileTest, WritesTheFileRightWithinTheWindow) {
  const Case& c = GetParam();
  test::TempDir dir;
  const auto file = dir.path() / "pack.part";
  std::string want(kPieces * kPiece, '\0');
  std::mt19937 rng(3);
  for (char& b : want) b = static_cast<char>(rng());
  // A repeat's bytes are its first place's.
  for (const Arrival& a : c.order) {
    if (a.repeats < kPieces) want.replace(a.piece * kPiece, kPiece, want, a.repeats * kPiece, kPiece);
  }
  if (c.resumed) test::write_file(file, std::string(want.size(), 'x'));

  platform::PositionalFile out;
  bool kept = false;
  ASSERT_TRUE(out.open(file, want.size(), kept));
  ASSERT_EQ(kept, c.resumed);
  ReorderWindow window(c.window * kPiece);
  {
    OrderedFile ordered(out, window, kept ? want.size() : 0);
    for (const Arrival& a : c.order) {
      const char* data = want.data() + a.piece * kPiece;
      const bool ok = a.repeats < kPieces ? ordered.write_again(a.piece * kPiece, a.repeats * kPiece, data, kPiece)
                                          : ordered.write(a.piece * kPiece, data, kPiece);
      ASSERT_TRUE(ok) << a.piece;
    }
    ASSERT_TRUE(ordered.flush());
  }
  ASSERT_TRUE(out.close());
  EXPECT_TRUE(test::read_file(file) == want);
  const WriteOrderStats s = window.stats();
  if (c.max_gap < kPieces) {
    EXPECT_LE(s.gap_bytes, c.max_gap * kPiece);
  }
  EXPECT_LE(s.peak_held, c.window * kPiece);
  EXPECT_EQ(s.forced > 0, c.forced);
}

INSTANTIATE_TEST_SUITE_P(
    ArrivalOrders, OrderedFileTest,
    ::testing::Values(Case{"InOrder", in_order(), 4},
                      Case{"ReversedWholeFileWindow", reversed(), kPieces},
                      // More out of order than the window holds: pieces go early, never a stall.
                      Case{"ReversedSmallWindow", reversed(), 2, false, kPieces, true},
                      Case{"JitterWithinWindow", jittered(3), 4},
                      Case{"ShuffledSmallWindow", shuffled(), 4, false, kPieces, true},
                      Case{"ShuffledWholeFileWindow", shuffled(), kPieces},
                      // A repeated piece's far place costs no memory and no gap.
                      Case{"RepeatedFarFirstInOrder", repeated_far(0, in_order()), 1},
                      Case{"RepeatedFarFirstHeld", repeated_far(2, in_order()), 4},
                      // A kept file is written to its end already: nothing waits.
                      Case{"ResumedReversed", reversed(), 0, true},
                      Case{"ResumedShuffledRepeat", repeated_far(5, shuffled()), 0, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two files share one window: pieces held for one are written when the other
// needs the room, and writers on several threads leave both files right.
TEST(OrderedFileSharedWindow, TwoFilesFromSeveralThreads) {
  test::TempDir dir;
  std::string want[2];
  platform::PositionalFile out[2];
  std::mt19937 rng(5);
  ReorderWindow window(6 * kPiece);
  for (int f = 0; f < 2; ++f) {
    want[f].resize(kPieces * kPiece);
    for (char& b : want[f]) b = static_cast<char>(rng());
    bool kept = true;
    ASSERT_TRUE(out[f].open(dir.path() / std::to_string(f), want[f].size(), kept));
  }
  {
    OrderedFile a(out[0], window, 0), b(out[1], window, 0);
    OrderedFile* files[2] = {&a, &b};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Thread t writes every fourth piece of both files, from the end.
        for (std::size_t i = kPieces; i-- > 0;) {
          if (i % 4 != static_cast<std::size_t>(t)) continue;
          for (int f = 0; f < 2; ++f) {
            EXPECT_TRUE(files[f]->write(i * kPiece, want[f].data() + i * kPiece, kPiece));
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(a.flush());
    EXPECT_TRUE(b.flush());
  }
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(out[f].close());
    EXPECT_TRUE(test::read_file(dir.path() / std::to_string(f)) == want[f]) << f;
  }
  EXPECT_LE(window.stats().peak_held, 6 * kPiece);
}

}  // namespace
}  // namespace qx::update
