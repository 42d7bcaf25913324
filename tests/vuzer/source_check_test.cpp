/*
 * Runs the source check over a table of model sources and compares either the accepted text or the
 * message. Accepted sources come back unchanged if they declare units and with a millimetre line
 * in front if they do not. Refusals that concern a call or a character name it as it was written.
 */
#include <gtest/gtest.h>

#include <string>

#include "vuzer/source_check.hpp"

namespace velmora::vuzer {
namespace {

struct SourceCase {
  std::string name;
  std::string source;
  std::string expected;  // the accepted source, or the message
  bool accepted;
};

TEST(SourceCheck, AcceptsNormalisesAndRefusesByTheTokenRules) {
  const std::string units = std::string(kUnitsText);
  // The added units line takes 12 bytes with its newline. "box(1)\n" (7), the padding (65,516) and
  // "#" (1) make 65,524, which the prefix brings to exactly 65,536. A second "#" goes one over and
  // gets the message for prefixed sources, while a source too large on its own gets the general
  // size message.
  const std::string padded(65'524 - 8, ' ');
  // The NUL case passes a length of 7, since a plain literal would end at the NUL and turn into a
  // valid box(1).
  const std::vector<SourceCase> cases = {
      {"declared", "units(\"mm\")\nbox(10, 20, 30)", "units(\"mm\")\nbox(10, 20, 30)", true},
      {"single quotes", "units('in')\nbox(1,1,1)", "units('in')\nbox(1,1,1)", true},
      {"no units gets millimetres", "box(1,2,3)", "units(\"mm\")\nbox(1,2,3)", true},
      {"only comments", "# 中文注释\n", "units(\"mm\")\n# 中文注释\n", true},
      {"space before parenthesis", "box (1,2,3)", "units(\"mm\")\nbox (1,2,3)", true},
      {"defined call", "def ring(r) = torus(r, 1)\nring(5)", "units(\"mm\")\ndef ring(r) = torus(r, 1)\nring(5)", true},
      {"at the prefixed limit", "box(1)\n" + padded + "#", "units(\"mm\")\nbox(1)\n" + padded + "#", true},
      {"over the prefixed limit", "box(1)\n" + padded + "##", std::string(kPrefixedTooLongText), false},
      {"unknown unit", "units(\"km\")\nbox(1,1,1)", units, false},
      {"two declarations", "units(\"mm\") units(\"cm\")", units, false},
      {"declaration not first", "box(1,1,1)\nunits(\"mm\")", units, false},
      {"load", "LOAD(\"x.glb\")", "本地模型只允许几何运算，不支持 LOAD()。", false},
      {"load mixed case", "Load(1)", "本地模型只允许几何运算，不支持 Load()。", false},
      {"undefined call", "ring(5)", "本地模型只允许几何运算，不支持 ring()。", false},
      {"chinese outside a comment", "box(1) 中文", std::string(kCharacterText) + "中", false},
      {"brace", "box(1) {", std::string(kCharacterText) + "{", false},
      {"escape", "text3d(\"a\\\"b\")", std::string(kStringText), false},
      {"string over two lines", "text3d(\"a\nb\")", std::string(kStringText), false},
      {"unterminated string", "text3d('a", std::string(kStringText), false},
      {"blank", " \n\t ", std::string(kSourceSizeText), false},
      {"nul byte", std::string("box(1)\0", 7), std::string(kSourceSizeText), false},
      {"too large", "units(\"mm\")\n" + std::string(65'536, ' '), std::string(kSourceSizeText), false},
  };
  for (const auto& c : cases) {
    const auto result = check_vuzer_source(c.source);
    // This must stop the test on a mismatch: the next line picks value or error by c.accepted and
    // would otherwise read the one that is absent.
    ASSERT_EQ(result.has_value(), c.accepted) << c.name << ": " << (result ? *result : result.error());
    EXPECT_EQ(c.accepted ? *result : result.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmora::vuzer
