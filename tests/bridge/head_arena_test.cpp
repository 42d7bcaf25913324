// A request head's fields in the connection's own block: given back whole
// once nothing of it is held, and a head past the block served by the
// system, so no size of head is refused by it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/bridge/head_arena.hpp"

namespace velmora::shell::bridge {
namespace {

TEST(HeadArena, TheBlockIsReusedOnceAllIsGivenBackAndALargeHeadOverflowsToTheSystem) {
  HeadArena arena;
  HeadAllocator<char> chars(arena);
  char* first = chars.allocate(100);
  char* second = chars.allocate(100);
  EXPECT_NE(first, second);
  chars.deallocate(first, 100);
  // One block still held: nothing is taken from the front again.
  char* third = chars.allocate(100);
  EXPECT_NE(third, first);
  chars.deallocate(second, 100);
  chars.deallocate(third, 100);
  // All given back: the next head starts at the front.
  EXPECT_EQ(chars.allocate(100), first);
  chars.deallocate(first, 100);

  // A head of 64 KiB of fields, each aligned as its type asks.
  HeadAllocator<std::uint64_t> words(arena);
  std::vector<std::uint64_t*> held;
  for (int i = 0; i < 512; ++i) {
    std::uint64_t* field = words.allocate(16);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(field) % alignof(std::uint64_t), 0u);
    for (int w = 0; w < 16; ++w) field[w] = static_cast<std::uint64_t>(i);
    held.push_back(field);
  }
  for (int i = 0; i < 512; ++i) EXPECT_EQ(held[static_cast<std::size_t>(i)][15], static_cast<std::uint64_t>(i));
  for (std::uint64_t* field : held) words.deallocate(field, 16);
  EXPECT_EQ(chars.allocate(1), first);
  chars.deallocate(first, 1);
  EXPECT_EQ(HeadAllocator<int>(chars), chars);
}

}  // namespace
}  // namespace velmora::shell::bridge
