#include "core/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace velmora::core {
namespace {

TEST(SeededRandom, SameSeedSameBytes) {
  SeededRandom first(42);
  SeededRandom second(42);
  SeededRandom other(43);
  std::array<std::uint8_t, 37> a{};
  std::array<std::uint8_t, 37> b{};
  std::array<std::uint8_t, 37> c{};
  first.fill(a);
  second.fill(b);
  other.fill(c);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(first.hex(5), second.hex(5));
  EXPECT_EQ(first.next_u64(), second.next_u64());
}

// Fixed outputs, so a change of generator (which would change every recorded
// test expectation built on it) is caught here first.
TEST(SeededRandom, KnownSequence) {
  SeededRandom random(0);
  EXPECT_EQ(random.next_u64(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(random.next_u64(), 0x6e789e6aa1b965f4ULL);
  SeededRandom again(0);
  // Little-endian bytes of the first output.
  EXPECT_EQ(again.hex(8), "afcd1d7b39a820e2");
}

TEST(OsRandom, FillsWithUnpredictableBytes) {
  Random& random = os_random();
  EXPECT_EQ(&random, &os_random());
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string token = random.hex(16);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(random.hex(0), "");
}

}  // namespace
}  // namespace velmora::core
