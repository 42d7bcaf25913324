// Names of exported files and the slide text predicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/graphics/slide_predicates.hpp"
#include "storage/export_file_name.hpp"

namespace velmora::presentation::graphics {
namespace {

TEST(ExportFileName, Cases) {
  const std::string fallback = "交互原型";
  // The order of the steps shows in the results. Control characters go before the cut to 80, so 30
  // of them take no room from the letters. Outer spaces are trimmed before outer dots, so ". notes
  // ." keeps the spaces that its dots had covered. Characters forbidden in file names each become
  // an underscore, while a tab simply disappears.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Login / Sign up", "Login _ Sign up"},
      {"  .notes.  ", "notes"},
      {". notes .", " notes "},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(30, '\x01') + std::string(100, 'a'), std::string(80, 'a')},
      {"...", fallback},
      {"", fallback},
      {"   ", fallback},
      {"\x01\x02\x7f", fallback},
      {"报告:2024?", "报告_2024_"},
      {"a\tb c", "ab c"},
      {"<>:\"/\\|?*", "_________"},
      {"a\xC2\x85" "b", "ab"},  // U+0085 is a control character too
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(storage::sanitize_export_file_name(text, fallback), expected) << text;
}

TEST(SlidePredicates, SideTextsAndItems) {
  SlideSideTexts slide;
  EXPECT_TRUE(side_texts_are_blank(slide));
  // Spaces alone still count as blank, but one field with visible text on either side is enough to
  // end that.
  slide.body = "   ";
  EXPECT_TRUE(side_texts_are_blank(slide));
  slide.left_title = "A";
  EXPECT_FALSE(side_texts_are_blank(slide));
  slide.left_title.reset();
  slide.right_body = " x ";
  EXPECT_FALSE(side_texts_are_blank(slide));

  // An empty value counts the same as no value. An empty list passes, but each item present needs
  // a body with visible text.
  const std::vector<ItemTexts> body_only = {{"one", ""}, {"two", std::nullopt}};
  EXPECT_TRUE(items_are_body_only(body_only));
  EXPECT_TRUE(items_are_body_only({}));
  const std::vector<ItemTexts> valued = {{"one", ""}, {"two", "42"}};
  EXPECT_FALSE(items_are_body_only(valued));
  const std::vector<ItemTexts> missing_body = {{std::nullopt, std::nullopt}};
  EXPECT_FALSE(items_are_body_only(missing_body));
  const std::vector<ItemTexts> blank_body = {{" \t", std::nullopt}};
  EXPECT_FALSE(items_are_body_only(blank_body));
}

}  // namespace
}  // namespace velmora::presentation::graphics
