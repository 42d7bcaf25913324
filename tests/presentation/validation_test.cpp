/*
 * Pins down the deck validator, the custom element checker and the colour helpers by their exact
 * results, error texts included. Slide cases start from a small deck that passes, change its one
 * slide and read the outcome as a plain string, so passes and refusals are compared the same way.
 * The deck-level test instead alters a single deck step by step, so it has to reset each field
 * before it turns to the next. Several inputs break two rules at once, and the message they expect
 * fixes the order of the checks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "deck_fixtures.hpp"
#include "presentation/colors.hpp"
#include "presentation/deck_validation.hpp"

namespace velmora::presentation {
namespace {

using test::deck_of;
using test::item;
using test::slide_titled;

// A pass turns into "(passed)", so an unexpected refusal shows its own message in the test output
// instead of just a false result.
std::string validation_failure(const ChatPresentation& deck) {
  auto checked = validate_presentation(deck);
  return checked ? std::string("(passed)") : checked.error();
}

// The change works on the slide in place, inside a deck built anew for each call, so cases cannot
// affect one another.
ChatPresentation with_slide(const std::function<void(ChatPresentationSlide&)>& change) {
  auto deck = deck_of({slide_titled("First")});
  change(deck.slides[0]);
  return deck;
}

TEST(PresentationValidation, DeckLevelRules) {
  auto deck = deck_of({slide_titled("A")});
  // The capital letter is enough for a refusal, although "Light" is the name reported by the
  // palette that applies when no theme is set.
  deck.theme = "Light";
  EXPECT_EQ(validation_failure(deck), "theme must be light, dark, warm, mono, vivid or pastel");
  deck.theme.reset();
  EXPECT_EQ(validate_presentation(deck)->palette.name, "Light");

  EXPECT_EQ(validation_failure(deck_of({})), "Presentation must contain 1..=40 input slides");
  // 40 is the last accepted count and 41 the first refused one; an empty deck gets the same
  // message.
  EXPECT_EQ(validation_failure(deck_of(std::vector(41, slide_titled("A")))), "Presentation must contain 1..=40 input slides");
  EXPECT_EQ(validation_failure(deck_of(std::vector(40, slide_titled("A")))), "(passed)");

  deck.designStyle = "fancy";
  EXPECT_EQ(validation_failure(deck),
            "designStyle must be editorial, technical, minimal, cinematic, brutalist, soft or custom");
  // All three spellings end up as the same style, though the error message above names only
  // "custom".
  for (const char* alias : {"auto", "adaptive", "custom"}) {
    deck.designStyle = alias;
    EXPECT_EQ(validate_presentation(deck)->style, DesignStyle::Custom) << alias;
  }
  deck.designStyle.reset();

  // A leading # and surrounding spaces are dropped and the hex digits are raised to upper case, so
  // both spellings give 2563EB.
  for (const char* accent : {"#2563eb", "  2563EB  "}) {
    deck.accentColor = accent;
    EXPECT_EQ(validate_presentation(deck)->accent, "2563EB") << accent;
  }
  // These fail for different reasons: G is not a hex digit, the second has five digits, and the
  // third starts with a full-width number sign, which is not taken for #.
  for (const char* accent : {"2563EG", "2563E", "＃2563EB"}) {
    deck.accentColor = accent;
    EXPECT_EQ(validation_failure(deck), std::string(kColorMessage)) << accent;
  }
  deck.accentColor.reset();

  deck.title = "   ";
  EXPECT_EQ(validation_failure(deck), "Presentation title must not be blank");
  // These 301 spaces are both blank and too long. Getting the length message shows that length is
  // checked first, and on the untrimmed text.
  deck.title = std::string(301, ' ');
  EXPECT_EQ(validation_failure(deck), "Presentation title exceeds 300 characters");
}

TEST(PresentationValidation, SlideRulesInOrder) {
  struct Case {
    std::string_view name;
    std::function<void(ChatPresentationSlide&)> change;
    std::string expected;
  };
  // Tab, CR, LF, U+007F and U+0085 are legal in XML 1.0, while U+000B and U+FFFE are not. Present
  // but empty values differ by field: an empty canvasImages list passes as if unset, yet an empty
  // imageCaption still demands an image.
  const std::vector<Case> cases = {
      {"bad layout", [](auto& s) { s.layout = "Grid"; },
       "Slide 1: layout must be cover, section, content, two-column, image-left, image-right, statement, insight, "
       "metrics, process, comparison, grid or canvas"},
      {"vertical tab", [](auto& s) { s.title = "A\vB"; },
       "Slide 1 title contains a character forbidden by XML 1.0 (U+000B)"},
      {"U+FFFE", [](auto& s) { s.title = "A\xEF\xBF\xBE"; },
       "Slide 1 title contains a character forbidden by XML 1.0 (U+FFFE)"},
      {"allowed controls", [](auto& s) { s.title = "A\t\r\n\x7F\xC2\x85"; }, "(passed)"},
      {"body at the limit", [](auto& s) { s.body = std::string(20000, 'x'); }, "(passed)"},
      {"body over the limit", [](auto& s) { s.body = std::string(20001, 'x'); },
       "Slide 1 body exceeds 20000 characters"},
      {"canvas images off canvas",
       [](auto& s) { s.canvasImages = std::vector{CanvasImage{"a", {0, 0, 10, 10}, std::nullopt}}; },
       "Slide 1: canvasImages require trusted image IDs and at most six frames within slide bounds"},
      {"empty canvas images", [](auto& s) { s.canvasImages = std::vector<CanvasImage>{}; }, "(passed)"},
      {"frame at the edge",
       [](auto& s) {
         s.imageAttachmentId = "a";
         // 60 + 40 = 100 lands exactly on the right edge, which still counts as inside.
         s.imageFrame = PresentationImageFrame{60, 0, 40, 10};
       },
       "(passed)"},
      {"frame past the edge",
       [](auto& s) {
         s.imageAttachmentId = "a";
         // 60 + 40.0001 = 100.0001 is already outside.
         s.imageFrame = PresentationImageFrame{60, 0, 40.0001, 10};
       },
       "Slide 1: imageFrame requires an image within slide bounds"},
      {"frame without image", [](auto& s) { s.imageFrame = PresentationImageFrame{0, 0, 10, 10}; },
       "Slide 1: imageFrame requires an image within slide bounds"},
      {"item title before item count",
       [](auto& s) {
         s.items = std::vector(7, item("x"));
         // Seven items also break the limit of six, so this message proves that item texts are
         // checked before the item count. Index 2 is reported as item 3 because messages count
         // from one.
         s.items[2].title = std::string(1001, 'y');
       },
       "Slide 1 item 3 title exceeds 1000 characters"},
      {"seven items", [](auto& s) { s.items = std::vector(7, item("x")); }, "Slide 1 exceeds 6 presentation items"},
      {"caption without image", [](auto& s) { s.imageCaption = ""; },
       "Slide 1 imageCaption requires imageAttachmentId"},
      {"blank image id", [](auto& s) { s.imageAttachmentId = "   "; }, "Slide 1 imageAttachmentId must not be blank"},
      {"bad background", [](auto& s) { s.backgroundColor = "red"; }, "Slide 1: " + std::string(kColorMessage)},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_failure(with_slide(c.change)), c.expected) << c.name;
}

TEST(PresentationValidation, CanvasSlides) {
  // The returned change holds its own copy of the elements, so it stays valid after this call ends
  // and can be handed to with_slide.
  const auto canvas = [](std::vector<PresentationElement> elements) {
    return [elements](ChatPresentationSlide& s) {
      s.layout = "canvas";
      s.title = "Big Idea";
      s.elements = elements;
    };
  };
  PresentationElement text;
  text.kind = "text";
  text.width = 50;
  text.height = 20;
  // The title is "Big Idea", so this passes only because the search ignores the difference in
  // spacing and accepts the title inside a longer text.
  text.text = "The BigIdea today";
  PresentationElement rect = text;
  rect.kind = "rect";
  // The exact title in a rect does not satisfy the rule; it has to stand in an element of kind
  // text.
  rect.text = "Big Idea";
  const std::string missing =
      "Slide 1: canvas requires a text element containing the slide title; no automatic title is added";
  EXPECT_EQ(validation_failure(with_slide(canvas({text}))), "(passed)");
  EXPECT_EQ(validation_failure(with_slide(canvas({}))), missing);
  PresentationElement other = text;
  other.text = "Something else";
  EXPECT_EQ(validation_failure(with_slide(canvas({other}))), missing);
  EXPECT_EQ(validation_failure(with_slide(canvas({rect}))), missing);
  auto with_bullet = with_slide(canvas({text}));
  with_bullet.slides[0].bullets = {"b"};
  EXPECT_EQ(validation_failure(with_bullet),
            "Slide 1: canvas visible content must use elements; do not mix automatic body, items or image fields");
  auto blank_takeaway = with_slide(canvas({text}));
  // A takeaway of spaces counts as absent, so it does not clash with the canvas elements as the
  // bullet above does.
  blank_takeaway.slides[0].takeaway = "  ";
  EXPECT_EQ(validation_failure(blank_takeaway), "(passed)");
}

TEST(PresentationValidation, CustomElementRules) {
  // The fixed y of 10 keeps these small heights well inside the slide, so only x and width can
  // cause a bounds error.
  const auto element = [](std::string kind, float x, float w, float h) {
    PresentationElement e;
    e.kind = std::move(kind);
    e.x = x;
    e.y = 10;
    e.width = w;
    e.height = h;
    return e;
  };
  struct Case {
    PresentationElement e;
    std::string expected;
  };
  auto opaque = element("rect", 0, 10, 10);
  opaque.opacity = 1.5F;
  auto untexted = element("text", 0, 10, 10);
  auto rect_text = element("rect", 0, 10, 10);
  rect_text.text = "x";
  auto forbidden = element("text", 0, 10, 10);
  forbidden.text = std::string("a\x01", 2);
  // An empty expected string means a pass. 60 + 50 = 110 is refused, while the tiny excess of 60 +
  // 40.000005 is accepted. A line may have zero height, but a rect may not.
  const std::vector<Case> cases = {
      {element("star", 0, 10, 10), "element 1 kind must be rect, ellipse, line or text"},
      {element("rect", 60, 50, 10), "element 1 extends beyond the slide"},
      {element("rect", 60, 40.000005F, 10), ""},
      {element("line", 0, 10, 0), ""},
      {element("rect", 0, 10, 0), "element 1 width and height must be positive"},
      {opaque, "element 1 opacity must be between 0 and 1"},
      {untexted, "element 1 text element requires text"},
      {rect_text, "element 1 text is allowed only for kind=text"},
      {forbidden, "element 1: custom element text contains XML 1.0 forbidden U+0001"},
  };
  for (const auto& c : cases) {
    // The checker is called directly here, so its messages lack the "Slide 1" prefix.
    auto checked = check_custom_elements({c.e});
    EXPECT_EQ(checked ? "" : checked.error(), c.expected);
  }
}

TEST(PresentationValidation, RequestTotalCountsEveryCheckedField) {
  std::vector<ChatPresentationSlide> slides;
  for (int i = 0; i < 9; ++i) {
    auto slide = slide_titled("T");
    // Each body sits exactly at its own limit, so only the total can fail.
    slide.body = std::string(20000, 'x');
    slides.push_back(slide);
  }
  // 4 (deck title) + 9 * 20001 = 180013: the ninth body crosses the total.
  EXPECT_EQ(validation_failure(deck_of(slides, "Deck")), "Presentation exceeds 180000 total text characters");
  slides.pop_back();
  // Eight slides give 4 + 8 * 20001 = 160012, which is under the total.
  EXPECT_EQ(validation_failure(deck_of(slides, "Deck")), "(passed)");
}

TEST(PresentationColors, ContrastAndFills) {
  for (const char* light : {"FFFFFF", "F7F8FA"}) EXPECT_EQ(contrast_text_color(light), "172033") << light;
  for (const char* dark : {"101722", "172033", "2563EB"}) EXPECT_EQ(contrast_text_color(dark), "FFFFFF") << dark;
  EXPECT_EQ(solid_fill_xml(std::nullopt, 1), "<a:noFill/>");
  // DrawingML states alpha in thousandths of a percent, so 0.5 becomes 50000. Full opacity leaves
  // the alpha element out altogether.
  EXPECT_EQ(solid_fill_xml("FF0000", 0.5),
            R"(<a:solidFill><a:srgbClr val="FF0000"><a:alpha val="50000"/></a:srgbClr></a:solidFill>)");
  EXPECT_EQ(solid_fill_xml("FF0000", 1), R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)");
}

}  // namespace
}  // namespace velmora::presentation
