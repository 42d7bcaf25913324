/*
 * Checks the XML written for slides, notes, theme and master by searching for exact fragments.
 * Slide cases first run the planner and then write each planned slide, so they cover both steps;
 * the text box, notes, theme and master writers are called directly. Shape names serve as anchors
 * for the searches, and attribute order and spacing inside a fragment must match the writer
 * exactly.
 */
#include <gtest/gtest.h>

#include "deck_fixtures.hpp"
#include "presentation/deck_builder.hpp"
#include "presentation/fixed_package_parts.hpp"
#include "presentation/slide_xml.hpp"
#include "presentation/xml_parts.hpp"

namespace velmora::presentation {
namespace {

using test::deck_of;
using test::item;
using test::slide_titled;

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The slide part of each planned slide of `deck`.
std::vector<std::string> slide_parts(const ChatPresentation& deck) {
  // The ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
  // with EXPECT and the loop condition guards the access to the plan. A slide that fails to write
  // still adds an empty string, which keeps part indexes equal to slide indexes.
  auto plan = build_presentation_deck(deck, {});
  EXPECT_TRUE(plan) << plan.error();
  std::vector<std::string> parts;
  for (std::size_t i = 0; plan && i < plan->slides.size(); ++i) {
    auto xml = write_slide_xml(plan->slides[i], *plan, deck.slides, {}, i);
    EXPECT_TRUE(xml) << xml.error();
    parts.push_back(xml.value_or(""));
  }
  return parts;
}

TEST(PresentationSlideXml, DarkEditorialCover) {
  auto cover = slide_titled("Cover");
  cover.eyebrow = "Eyebrow";
  cover.subtitle = "Sub";
  auto deck = deck_of({cover});
  deck.theme = "dark";
  deck.designStyle = "editorial";
  const auto xml = slide_parts(deck).at(0);
  EXPECT_NE(xml.find(R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="0B111B"/>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<p:cNvPr id="20" name="Cover color field"/>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<p:cNvPr id="22" name="Secondary circle"/>)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<p:cNvPr id="23" name="Eyebrow"/>)"), std::string::npos);
  // Cutting the text at the shape name keeps a colour in an earlier shape from satisfying the
  // check. If the name is absent, find returns npos and substr throws, which also fails the test.
  const auto title = xml.substr(xml.find("name=\"Title\""));
  EXPECT_NE(title.find(R"(b="1" dirty="0"><a:solidFill><a:srgbClr val="FFFFFF"/>)"), std::string::npos);
  const auto subtitle = xml.substr(xml.find("name=\"Subtitle\""));
  EXPECT_NE(subtitle.find(R"(<a:srgbClr val="E0E5ED"/>)"), std::string::npos);
  // A cover carries no page number.
  EXPECT_EQ(xml.find("Page number"), std::string::npos);
}

// Four steps need four nodes but only three direction marks, one between each pair of neighbours,
// on a single timeline. The custom style has neither the timeline nor the page number, though the
// content is the same.
TEST(PresentationSlideXml, ProcessShapesAndPageNumbers) {
  auto process = slide_titled("Steps");
  process.layout = "process";
  process.items = {item("Plan", "a"), item("Build", "b"), item("Ship", "c"), item("Learn", "d")};
  auto deck = deck_of({slide_titled("Cover"), process, slide_titled("Third")});
  deck.designStyle = "brutalist";
  const auto parts = slide_parts(deck);
  const auto& xml = parts.at(1);
  EXPECT_EQ(count_of(xml, "name=\"Process timeline\""), 1u);
  EXPECT_EQ(count_of(xml, "name=\"Process direction\""), 3u);
  EXPECT_EQ(count_of(xml, "name=\"Process node\""), 4u);
  // The angle brackets make the marker the whole text of its run, so "01" inside an attribute or a
  // longer text does not match.
  for (const char* marker : {">01<", ">02<", ">03<", ">04<"}) EXPECT_NE(xml.find(marker), std::string::npos) << marker;
  EXPECT_NE(parts.at(2).find(">03 / 03<"), std::string::npos);

  deck.designStyle = "custom";
  const auto custom = slide_parts(deck);
  EXPECT_EQ(custom.at(2).find("Page number"), std::string::npos);
  EXPECT_EQ(custom.at(1).find("Process timeline"), std::string::npos);
}

// Sizes are given in points and written in hundredths: spacing 31 becomes 3100 and size 22 becomes
// 2200. Lines of one paragraph are joined by a break element, and xml:space keeps the outer spaces
// of a line.
TEST(PresentationSlideXml, TextBoxesEscapeAndKeepSpaces) {
  const auto box = write_text_box(5, "Process marker", Box{1, 2, 3, 4},
                                  {TextParagraph{.lines = {"A&B", " \"x\" "}, .bullet = true, .indent = false, .bold = true}},
                                  TextBoxStyle{.color = "123456", .line_spacing = 31, .space_after = 0, .size = 22});
  EXPECT_NE(box.find(R"(anchor="ctr")"), std::string::npos);
  EXPECT_NE(box.find(R"(<a:pPr marL="0" indent="-228600" algn="ctr">)"), std::string::npos);
  EXPECT_NE(box.find(R"(<a:spcPts val="3100"/>)"), std::string::npos);
  EXPECT_NE(box.find(R"(sz="2200" b="1")"), std::string::npos);
  EXPECT_NE(box.find(R"(<a:t xml:space="preserve">A&amp;B</a:t></a:r><a:br>)"), std::string::npos);
  EXPECT_NE(box.find(R"(<a:t xml:space="preserve"> &quot;x&quot; </a:t>)"), std::string::npos);
  // The vertical anchor depends on the shape name, and the match is case-sensitive: "Process
  // marker" is centred, "process marker" sits at the top. Renaming a shape can thus move its text.
  // An empty paragraph list still writes one empty paragraph, which a text body must contain.
  const auto lower = write_text_box(5, "process marker", Box{}, {}, TextBoxStyle{});
  EXPECT_NE(lower.find(R"(anchor="t")"), std::string::npos);
  EXPECT_NE(lower.find("<a:p/>"), std::string::npos);

  // CRLF, a lone CR and LF each end one line, giving "a", "b", "c" and a final empty line. The
  // empty line keeps its paragraph but has no run, hence four and three.
  const auto notes = write_notes_slide_xml("a\r\nb\rc\n");
  EXPECT_EQ(count_of(notes, "<a:p>"), 4u);
  EXPECT_EQ(count_of(notes, "<a:r>"), 3u);
}

// The accent passed in goes to accent1, separately from the palette that supplies the text and
// background slots. The palette's display name, such as "Pastel" for the key "pastel", appears in
// both the theme and its colour scheme, and the master's name is built from it as well.
TEST(PresentationSlideXml, ThemeCarriesPaletteAndAccent) {
  const auto theme = write_theme_xml(*palette_for_theme("light"), "2563EB");
  for (const char* slot : {R"(<a:dk1><a:srgbClr val="172033"/>)", R"(<a:lt1><a:srgbClr val="F7F8FA"/>)",
                           R"(<a:dk2><a:srgbClr val="586579"/>)", R"(<a:lt2><a:srgbClr val="D9DFE8"/>)",
                           R"(<a:accent1><a:srgbClr val="2563EB"/>)", R"(<a:accent2><a:srgbClr val="438A78"/>)"})
    EXPECT_NE(theme.find(slot), std::string::npos) << slot;
  const auto pastel = write_theme_xml(*palette_for_theme("pastel"), "ABCDEF");
  EXPECT_NE(pastel.find(R"(name="Pastel"><a:themeElements><a:clrScheme name="Pastel">)"), std::string::npos);
  EXPECT_NE(write_slide_master_xml(*palette_for_theme("dark")).find(R"(<p:cSld name="Dark native master">)"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::presentation
