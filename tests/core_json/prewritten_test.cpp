#include <gtest/gtest.h>

#include <string>

#include "core/json/checked_texts.hpp"
#include "core/json/parse.hpp"
#include "core/json/prewritten.hpp"
#include "core/json/write.hpp"

namespace velmora::core {
namespace {

Json parsed(std::string_view text) { return *parse_json(text); }

TEST(JsonArrayText, WritesItemsUnchangedWhereverTheAnswerHoldsIt) {
  JsonArrayText items;
  EXPECT_EQ(items.text(), "[]");
  items.append_text(R"({"b":1,"a":[1.50,"\u00e9"]})");  // kept byte for byte, not rewritten
  items.append(parsed(R"({"z":true})"));
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(items.text(), R"([{"b":1,"a":[1.50,"\u00e9"]},{"z":true}])");

  Json answer = Json::object();
  answer["items"] = JsonArrayText(items).into_json();
  answer["count"] = 2;
  const std::string expected_text = R"({"items":[{"b":1,"a":[1.50,"\u00e9"]},{"z":true}],"count":2})";
  EXPECT_EQ(write_json(answer), expected_text);
  EXPECT_EQ(json_byte_count(answer), expected_text.size());
  // Sorting keys and the pretty layout reach only the values built here.
  EXPECT_EQ(write_json(answer, JsonStyle::Compact, KeyOrder::Ascending),
            R"({"count":2,"items":[{"b":1,"a":[1.50,"\u00e9"]},{"z":true}]})");

  auto expanded = expand_prewritten(answer);
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(*expanded, parsed(expected_text));
  auto values = items.values();
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(Json(*values), parsed(expected_text).at("items"));
}

TEST(JsonArrayText, OtherBinaryValuesStayNullAndBadTextFailsToExpand) {
  EXPECT_EQ(write_json(Json::binary({1, 2, 3}, 7)), "null");
  EXPECT_EQ(write_json(Json::binary({'[', ']'})), "null");
  EXPECT_EQ(prewritten_bytes(Json::binary({'[', ']'})), nullptr);

  JsonArrayText broken;
  broken.append_text("{\"a\":");
  EXPECT_FALSE(expand_prewritten(Json::array({std::move(broken).into_json()})));
}

TEST(StrictJsonText, AgreesWithTheParserBeforeAndAfterRemembering) {
  const std::string cases[] = {
      R"({"id":"a","n":1})", R"([1,2,3])", "\"text\"", "{\"a\":1,\"a\":2}", "{\"a\":", "", "{} {}",
      "\"\\ud800\"",          "\"\xff\"",  "nul",
  };
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : cases) {
      EXPECT_EQ(is_strict_json_text(text), parse_json(text).has_value()) << text << " round " << round;
    }
  }
  // Same length, same bytes but one: never taken for the remembered text.
  const std::string valid(R"({"name":"a long enough stored item text to fill a few blocks","size":12345})");
  ASSERT_TRUE(is_strict_json_text(valid));
  for (std::size_t i = 0; i < valid.size(); ++i) {
    std::string damaged = valid;
    damaged[i] = '\x01';
    EXPECT_FALSE(is_strict_json_text(damaged)) << i;
  }
}

// A long day reads stored texts by the hundred thousand, most of them once:
// what is remembered stays bounded, and still holds the latest texts. A
// text seen again in the older half is remembered anew without growing
// past the bound.
TEST(StrictJsonText, RemembersOnlyTheTextsSeenLately) {
  const std::string again = R"({"id":"read-again"})";
  for (std::size_t i = 0; i < 3 * kMostRememberedJsonTexts; ++i) {
    ASSERT_TRUE(is_strict_json_text(R"({"id":"once-)" + std::to_string(i) + R"("})"));
    if (i % 1000 == 0) {
      ASSERT_TRUE(is_strict_json_text(again));
    }
    ASSERT_LE(remembered_json_text_count(), kMostRememberedJsonTexts) << i;
  }
  EXPECT_GE(remembered_json_text_count(), kMostRememberedJsonTexts / 2);
  EXPECT_FALSE(is_strict_json_text(R"({"id":"once-1")"));
}

}  // namespace
}  // namespace velmora::core
