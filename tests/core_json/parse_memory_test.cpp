// parse_json_within against what parsing really allocates: this file replaces
// the program's operator new and delete with counting ones, so a test can see
// the highest number of heap bytes alive while a parse runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "core/json/parse.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void count_allocation(void* block) {
  const std::size_t now = live_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  count_allocation(block);
  return block;
}

void operator delete(void* block) noexcept {
  if (!block) return;
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace velmora::core {
namespace {

// The highest growth of live heap bytes while `work` runs.
template <class Work>
std::size_t peak_growth_of(Work&& work) {
  const std::size_t before = live_bytes.load();
  peak_bytes = before;
  work();
  return peak_bytes.load() - before;
}

// `item` repeated to about `bytes`, as the elements of an array.
std::string array_of(std::string_view item, std::size_t bytes) {
  std::string text = "[";
  while (text.size() + item.size() + 2 < bytes) text.append(item).append(",");
  return text.append(item).append("]");
}

std::string object_of_keys(std::size_t bytes) {
  std::string text = "{";
  for (int i = 0; text.size() + 16 < bytes; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  return text + "\"end\":0}";
}

struct ShapeCase {
  std::string name;
  std::string text;
  // Limits as multiples of the text's size: one the value fits in, and one
  // it cannot fit in.
  std::size_t fits_in;
  std::size_t refused_at;
};

TEST(ParseJsonWithin, NeverHoldsMoreThanItsLimitAndCountsWhatValuesCost) {
  constexpr std::size_t kSize = 64 * 1024;
  const ShapeCase cases[] = {
      {"small numbers", array_of("1", kSize), 16, 8},
      {"empty strings", array_of(R"("")", kSize), 32, 16},
      {"empty arrays", array_of("[]", kSize), 32, 16},
      {"empty objects", array_of("{}", kSize), 32, 16},
      {"strings past the inline size", array_of(R"("twenty characters...")", kSize), 8, 4},
      {"many keys", object_of_keys(kSize), 16, 8},
      {"one long string", "\"" + std::string(kSize - 2, 's') + "\"", 2, 1},
  };
  // The limit holds whatever the shape and whether the parse fits or not;
  // the reader's own small buffers and the error text come on top.
  constexpr std::size_t kSlack = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t multiple : {c.refused_at, c.fits_in}) {
      SCOPED_TRACE(multiple);
      const std::size_t limit = multiple * c.text.size();
      std::expected<Json, JsonParseFailure> parsed;
      const std::size_t growth = peak_growth_of([&] { parsed = parse_json_within(c.text, limit); });
      EXPECT_LE(growth, limit + kSlack);
      if (multiple == c.fits_in) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(*parsed, parse_json(c.text).value());
      } else {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_TRUE(parsed.error().over_memory_limit);
        EXPECT_TRUE(parsed.error().message.starts_with("value exceeds the memory limit at line 1 column "))
            << parsed.error().message;
      }
    }
  }
}

TEST(ReleaseJson, FreesALargeValueWithoutTakingMore) {
  constexpr std::size_t kSize = 256 * 1024;
  for (const std::string& text : {array_of("1", kSize), "{\"values\":" + array_of("[1,[]]", kSize) + "}", object_of_keys(kSize)}) {
    SCOPED_TRACE(text.substr(0, 16));
    const std::size_t before = live_bytes.load();
    Json value = parse_json(text).value();
    ASSERT_GT(live_bytes.load(), before + kSize);
    // The library's destructor would copy the children of the largest container first.
    Json copy = value;
    EXPECT_GT(peak_growth_of([&] { copy = nullptr; }), kSize);
    EXPECT_LE(peak_growth_of([&] { release_json(value); }), 0U);
    EXPECT_TRUE(value.is_null());
    EXPECT_EQ(live_bytes.load(), before);
  }
}

TEST(ParseJsonWithin, OtherwiseReadsAsParseJsonDoes) {
  const std::string texts[] = {
      R"({"a":[1,-2,3.5,"x",null,true],"b":{"c":{}}})",
      R"({"a":1,"a":2})",
      "[1,]",
      std::string(128, '['),
      "\"\\uD800\"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto expected = parse_json(text);
    const auto parsed = parse_json_within(text, 1 << 20);
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*parsed, *expected);
    } else {
      EXPECT_EQ(parsed.error().message, expected.error());
      EXPECT_FALSE(parsed.error().over_memory_limit);
    }
  }
}

}  // namespace
}  // namespace velmora::core
