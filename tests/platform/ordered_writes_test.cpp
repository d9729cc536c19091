// Pieces arriving in any order reach the file in ascending order while the
// window has room; beyond it they are written at once, and nothing is lost
// either way.
#include "platform/ordered_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::platform {
namespace {

struct Disk {
  std::string bytes;
  std::vector<std::uint64_t> offsets;  // in the order writes reached it
  int fail_at = -1;                    // the write number that fails

  OrderedWrites::WriteFn fn() {
    return [this](std::uint64_t offset, const char* data, std::size_t n) {
      if (static_cast<int>(offsets.size()) == fail_at) return false;
      offsets.push_back(offset);
      if (bytes.size() < offset + n) bytes.resize(offset + n, '\0');
      bytes.replace(offset, n, data, n);
      return true;
    };
  }
};

// Ten pieces of 10 bytes: piece i holds the letter 'a' + i.
std::string piece(int i) { return std::string(10, static_cast<char>('a' + i)); }

std::string whole() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += piece(i);
  return s;
}

TEST(OrderedWrites, ArrivalOrdersAgainstTheWindow) {
  struct Case {
    const char* name;
    std::vector<int> arrival;
    std::uint64_t window;
    std::vector<std::uint64_t> written;  // offsets in the order they were written
    std::uint64_t zero_filled;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0},
      {"reversed, all fit", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0},
      {"parallel-like", {1, 0, 3, 2, 5, 4, 7, 6, 9, 8}, 20, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0},
      // The last piece first with no window: everything before it is a gap.
      {"no window", {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, {90, 0, 10, 20, 30, 40, 50, 60, 70, 80}, 90},
      // Two pieces fit; the third beyond the prefix is written at once and
      // frees them; only the one gap before it was filled.
      {"window full", {3, 2, 1, 0, 4, 5, 6, 7, 8, 9}, 20, {10, 20, 30, 0, 40, 50, 60, 70, 80, 90}, 10},
  };
  for (const Case& c : cases) {
    set_ordered_write_window(c.window);
    Disk disk;
    OrderedWrites order;
    order.reset(0);
    const std::uint64_t before = zero_filled_bytes();
    for (int i : c.arrival) {
      const std::string p = piece(i);
      ASSERT_TRUE(order.write(static_cast<std::uint64_t>(i) * 10, p.data(), p.size(), disk.fn())) << c.name;
    }
    ASSERT_TRUE(order.drain(disk.fn())) << c.name;
    EXPECT_EQ(disk.bytes, whole()) << c.name;
    EXPECT_EQ(disk.offsets, c.written) << c.name;
    EXPECT_EQ(zero_filled_bytes() - before, c.zero_filled) << c.name;
    EXPECT_EQ(order.held_bytes(), 0u) << c.name;
  }
  set_ordered_write_window(kOrderedWriteWindowBytes);
}

TEST(OrderedWrites, HeldPiecesReachTheFileAtDrainAndKeptFilesAreNotOrdered) {
  set_ordered_write_window(kOrderedWriteWindowBytes);
  Disk disk;
  OrderedWrites order;
  order.reset(0);
  const std::string p = piece(5);
  ASSERT_TRUE(order.write(50, p.data(), p.size(), disk.fn()));
  EXPECT_TRUE(disk.offsets.empty()) << "held until the prefix reaches it";
  EXPECT_EQ(order.held_bytes(), 10u);
  ASSERT_TRUE(order.drain(disk.fn()));
  EXPECT_EQ(disk.offsets, std::vector<std::uint64_t>{50});

  // A file whose bytes were kept from an earlier run: written where asked.
  Disk kept;
  order.reset(100);
  ASSERT_TRUE(order.write(50, p.data(), p.size(), kept.fn()));
  EXPECT_EQ(kept.offsets, std::vector<std::uint64_t>{50});
}

TEST(OrderedWrites, AFailedWriteFailsEveryLaterOneAndTheDrain) {
  set_ordered_write_window(kOrderedWriteWindowBytes);
  Disk disk;
  disk.fail_at = 1;  // the second write that reaches the disk
  OrderedWrites order;
  order.reset(0);
  const std::string a = piece(0), b = piece(1), c = piece(2);
  ASSERT_TRUE(order.write(20, c.data(), c.size(), disk.fn()));  // held
  ASSERT_TRUE(order.write(10, b.data(), b.size(), disk.fn()));  // held
  // The prefix arrives; writing what it frees fails at the second write.
  EXPECT_FALSE(order.write(0, a.data(), a.size(), disk.fn()));
  EXPECT_FALSE(order.write(30, a.data(), a.size(), disk.fn()));
  EXPECT_FALSE(order.drain(disk.fn()));
  EXPECT_EQ(disk.offsets, std::vector<std::uint64_t>{0});
}

}  // namespace
}  // namespace qx::platform
