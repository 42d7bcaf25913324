// The "json" format keeps every number token as written.
#include <gtest/gtest.h>

#include "chat_files/json_content.hpp"

namespace velmora::chat_files {
namespace {

// Passes JSON text to pretty_print_json_content and checks either the exact indented output or
// that the text is refused. The cases pin down key order, number spelling, nesting depth, numeric
// range and the position given in error messages.
TEST(JsonContent, PrettyPrintsSortedWithNumbersAsWritten) {
  // The key "a" occurs twice and only the later object, with "z", is left in the output.
  const auto pretty = pretty_print_json_content(
      R"( {"b": [1, 1.50, 123456789012345678901234567890, -0, 1E+2, 0.1], "a": {"y": true, "x": null}, "a": {"z": "\u00e9\n"}} )");
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*pretty,
            "{\n"
            "  \"a\": {\n"
            "    \"z\": \"é\\n\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    1.50,\n"
            "    123456789012345678901234567890,\n"
            "    -0,\n"
            "    1E+2,\n"
            "    0.1\n"
            "  ]\n"
            "}");
  EXPECT_EQ(*pretty_print_json_content("[]"), "[]");
  EXPECT_EQ(*pretty_print_json_content("{\"k\":{}}"), "{\n  \"k\": {}\n}");
}

TEST(JsonContent, RefusesAnythingButOneValue) {
  for (const std::string& text : std::initializer_list<std::string>{"{} {}", "", "[1,]", "01", "1.", "\"\\ud800\"", "[" + std::string(200, '[')}) {
    EXPECT_FALSE(pretty_print_json_content(text)) << text;
  }
  // 128 nested arrays are the deepest accepted; 129 are refused although the brackets balance.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(pretty_print_json_content(deep));
  deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(pretty_print_json_content(deep));
  // Columns count from 1, so the unexpected 2 in [1 2] is at column 4.
  EXPECT_EQ(pretty_print_json_content("[1 2]").error(), "expected `,` or `]` at line 1 column 4");
  // A number no double can hold is refused; one that merely underflows reads as zero.
  EXPECT_EQ(pretty_print_json_content("[1e400]").error(), "number out of range at line 1 column 7");
  // The value decides, not the exponent: 0.000002e315 is 2e309, and the last text has no exponent
  // at all.
  for (const std::string& text : std::initializer_list<std::string>{"-123.4e999", "0.000002e315", "1" + std::string(400, '0')})
    EXPECT_FALSE(pretty_print_json_content(text)) << text;
  // Zero stays zero under a huge exponent, and an exponent too big for 32 bits must not break the
  // check.
  for (const std::string_view text : {"1e-400", "1e308", "-0.5e-99999999999", "0e99999"})
    EXPECT_TRUE(pretty_print_json_content(text)) << text;
}

}  // namespace
}  // namespace velmora::chat_files
