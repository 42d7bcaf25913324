/*
 * Feeds hand-built decks through build_presentation_deck and compares the resulting plan, warnings
 * or refusal text with exact values. Planning is covered first, from layout choice and item counts
 * through image placement and page splitting to the output limit. The image checks that planning
 * depends on are then called directly, followed by the canvas path. A second block calls the
 * comparison and item-region helpers on their own, without a deck around them. Source slides are
 * indexed from zero in the plan but numbered from one in messages, so index 1 is reported as
 * "Slide 2".
 */
#include <gtest/gtest.h>

#include "deck_fixtures.hpp"
#include "presentation/deck_builder.hpp"
#include "presentation/image_checks.hpp"
#include "presentation/item_regions.hpp"

namespace velmora::presentation {
namespace {

using test::deck_of;
using test::item;
using test::png_image;
using test::slide_titled;

// Collapses the result to one string so a test can compare it directly with the expected refusal.
// A deck that unexpectedly plans yields "(planned)", which then shows up in the failed comparison
// instead of an access to an error that does not exist.
std::string plan_failure(const ChatPresentation& deck, const TrustedImages& images = {}) {
  auto plan = build_presentation_deck(deck, images);
  return plan ? std::string("(planned)") : plan.error();
}

// The layout comes from the content when the slide names none. Two items give Comparison, four
// items that all carry a value give Metrics, and four with bodies but only one value give Process.
// Bullets are counted in a similar way: three give Grid and two give Comparison.
TEST(PresentationPlanner, ChoosesLayoutsWhenNoneIsGiven) {
  std::vector<ChatPresentationSlide> slides(9, slide_titled("Title"));
  slides[1].items = {item("a"), item("b")};
  slides[2].items = {item("a", {}, "1"), item("b", {}, "2"), item("c", {}, "3"), item("d", {}, "4")};
  slides[3].items = {item("a", "x"), item("b", "y"), item("c", "z", "3"), item("d", "w")};
  slides[4].bullets = {"one", "two", "three"};
  slides[5].bullets = {"left", "right"};
  // Slides 6 and 7 have identical content but are expected to become Statement and then Content,
  // so the choice depends on more than the slide's own fields. Reordering this list can therefore
  // change the expected layouts.
  slides[6].bullets = {"only"};
  slides[7].bullets = {"only"};
  // One character over the length that still gives a Statement: 151 characters here become
  // Content, while the 150-character body at the end of this test stays a Statement.
  slides[8].body = std::string(151, 'x');
  auto plan = build_presentation_deck(deck_of(slides), {});
  ASSERT_TRUE(plan) << plan.error();
  std::vector<LayoutKind> layouts;
  for (const auto& s : plan->slides) layouts.push_back(s.layout);
  using L = LayoutKind;
  EXPECT_EQ(layouts, (std::vector{L::Cover, L::Comparison, L::Metrics, L::Process, L::Grid, L::Comparison,
                                  L::Statement, L::Content, L::Content}));
  EXPECT_EQ(plan->slides[4].items.size(), 3u);  // bullets became the grid items
  EXPECT_TRUE(plan->slides[4].body.empty());

  slides.resize(2);
  slides[1] = slide_titled("Short");
  slides[1].body = std::string(150, 'x');
  EXPECT_EQ(build_presentation_deck(deck_of(slides), {})->slides[1].layout, L::Statement);
}

// Each refused count lies just outside its range: two grid items where three is the minimum, five
// metrics where four is the maximum, and three comparison items where exactly two are needed. An
// explicitly named layout is refused here, not swapped for one that would suit the count.
TEST(PresentationPlanner, StructuredItemCounts) {
  auto grid = slide_titled("Grid");
  grid.layout = "grid";
  grid.items = {item("a"), item("b")};
  EXPECT_EQ(plan_failure(deck_of({slide_titled("Cover"), grid})), "Slide 2: Grid layout requires 3–6 items");
  auto metrics = slide_titled("Metrics");
  metrics.layout = "metrics";
  metrics.items = std::vector(5, item("m", {}, "1"));
  EXPECT_EQ(plan_failure(deck_of({slide_titled("Cover"), metrics})), "Slide 2: Metrics layout requires 2–4 items");
  auto comparison = slide_titled("Compare");
  comparison.layout = "comparison";
  comparison.items = std::vector(3, item("c"));
  // Both column titles are set, so the item count is the only thing wrong with this comparison.
  comparison.leftTitle = "L";
  comparison.rightTitle = "R";
  EXPECT_EQ(plan_failure(deck_of({slide_titled("Cover"), comparison})),
            "Slide 2: comparison requires exactly two items, both leftTitle and rightTitle, or two heading bullets "
            "without column titles; do not mix incomplete sides");
}

TEST(PresentationPlanner, EditorialImageRightContainsTheImage) {
  auto slide = slide_titled("Picture");
  slide.layout = "image-right";
  slide.imageAttachmentId = "img";
  auto deck = deck_of({slide_titled("Cover"), slide});
  deck.designStyle = "editorial";
  const TrustedImages images{{"img", png_image(1000, 2000)}};
  auto plan = build_presentation_deck(deck, images);
  ASSERT_TRUE(plan) << plan.error();
  // The 1000x2000 picture keeps its 1:2 shape: 1911096 wide by 3822192 high. It is also centred:
  // 7982712 + 1911096 / 2 = 8938260, which is the middle of the 5166360-wide box starting at
  // 6355080 that the next test expects.
  EXPECT_EQ(*plan->slides[1].image_placement, (Box{7982712, 1993392, 1911096, 3822192}));
  ASSERT_EQ(plan->images.size(), 1u);
  EXPECT_EQ(plan->images[0].extension, "png");
}

TEST(PresentationPlanner, ImageOnAnotherLayoutAndFramesThatCollide) {
  auto slide = slide_titled("Statement with picture");
  // A statement slide with an image does not keep its layout. The plan switches it to ImageRight
  // and says so in a warning, so the caller gets a usable slide and not an error.
  slide.layout = "statement";
  slide.imageAttachmentId = "img";
  slide.imageFrame = PresentationImageFrame{5, 5, 40, 40};  // over the title box
  const TrustedImages images{{"img", png_image(800, 600)}};
  auto plan = build_presentation_deck(deck_of({slide_titled("Cover"), slide}), images);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->slides[1].layout, LayoutKind::ImageRight);
  // The whole list is compared, so order matters: the layout change is reported before the moved
  // picture. The second text says that the image position was adjusted to leave separate room for
  // title, body and conclusion.
  EXPECT_EQ(plan->warnings,
            (std::vector<std::string>{
                "Slide 2: layout changed to image-right to keep the image and all text within separate slide regions",
                "Slide 2: 已调整图片位置，为标题、正文和结论留出独立空间"}));
  // The requested frame is dropped for the layout's own box. An 800x600 picture contained at this
  // height would be 3822192 * 4 / 3 = 5096256 wide, so the expected 5166360 shows that the
  // placement is the full box here, unlike the contained editorial case.
  EXPECT_EQ(*plan->slides[1].image_placement, (Box{6355080, 1993392, 5166360, 3822192}));
}

// A body too long for one slide is paginated, so two source slides become three planned ones. Both
// pages keep source_slide 1 and are told apart by page 0 and page 1. The title repeats on the
// continuation, while the eyebrow stays on the first page only and the takeaway is absent from the
// second.
TEST(PresentationPlanner, DenseBodyContinuesOnASecondSlide) {
  auto slide = slide_titled("Dense");
  slide.layout = "content";
  slide.eyebrow = "Context";
  slide.takeaway = "Remember this";
  slide.notes = "  say it slowly  ";
  std::string body;
  for (int i = 0; i < 14; ++i) body += "Paragraph " + std::to_string(i) + " of the body text.\n";
  slide.body = body;
  auto plan = build_presentation_deck(deck_of({slide_titled("Cover"), slide}), {});
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->slides.size(), 3u);
  const auto& first = plan->slides[1];
  const auto& second = plan->slides[2];
  EXPECT_EQ(first.source_slide, 1u);
  EXPECT_EQ(second.source_slide, 1u);
  EXPECT_EQ(first.page, 0u);
  EXPECT_EQ(second.page, 1u);
  EXPECT_EQ(first.title_lines, second.title_lines);
  EXPECT_FALSE(first.eyebrow_lines.empty());
  EXPECT_TRUE(second.eyebrow_lines.empty());
  EXPECT_TRUE(second.takeaway_lines.empty());
  // Notes lose their outer spaces and are then repeated on the continuation, so the speaker has
  // them on both pages.
  EXPECT_EQ(first.notes, std::optional<std::string>("say it slowly"));
  EXPECT_EQ(second.notes, first.notes);
  EXPECT_FALSE(second.body.empty());
  EXPECT_EQ(plan->warnings,
            (std::vector<std::string>{"Slide 2: dense content requires 2 readable slides; condense the authored "
                                      "content before final delivery"}));
}

// The limit counts output slides, not source slides. Forty sources are within 60, but the 39 long
// bodies need extra pages: even at two pages each the total would be 1 + 39 * 2 = 79.
TEST(PresentationPlanner, SixtySlideLimit) {
  std::vector<ChatPresentationSlide> slides(40, slide_titled("S"));
  std::string body;
  for (int i = 0; i < 60; ++i) body += "Line " + std::to_string(i) + "\n";
  for (int i = 1; i < 40; ++i) slides[i].body = body;
  EXPECT_EQ(plan_failure(deck_of(slides)), "Presentation exceeds 60 output slides; condense source content");
}

// The title is not cut or continued on another slide when it fails to fit at the smallest size;
// the whole deck is refused, with the slide number in the message so that the author can find it.
TEST(PresentationPlanner, TitleThatCannotFitNamesTheSlide) {
  auto slide = slide_titled(std::string(300, 'W'));
  EXPECT_EQ(plan_failure(deck_of({slide})),
            "Slide 1 title exceeds the safe title area even at 18 pt; shorten the title or move detail into "
            "subtitle/body");
}

// Notes holding only spaces and line breaks become an absent value, not an empty string, so code
// after the planner needs just one test for "no notes".
TEST(PresentationPlanner, WhitespaceNotesGiveNoNotes) {
  auto slide = slide_titled("Quiet");
  slide.notes = " \n\r\n ";
  EXPECT_FALSE(build_presentation_deck(deck_of({slide}), {})->slides[0].notes);
}

// The expected column holds either the file extension of an accepted image or the full refusal
// text, so a single comparison serves both outcomes. Each altered image starts from a valid PNG
// and changes one thing, which ties the message to that change.
TEST(PresentationImages, BuildTimeChecks) {
  struct Case {
    std::string_view name;
    TrustedImage image;
    std::string expected;
  };
  auto jpeg_named = png_image(10, 10);
  // The upper-case spelling is recognised as a JPEG format name. The refusal comes later, when the
  // PNG header disagrees with it, and that is why the message differs from the webp one.
  jpeg_named.format = "JPEG";
  auto webp = png_image(10, 10);
  webp.format = "webp";
  auto swapped = png_image(800, 600);
  // Only the declared size is swapped; the header still says 800x600. The pixel count is the same
  // either way, so nothing but the comparison with the header can catch this.
  swapped.width = 600;
  swapped.height = 800;
  auto trailing = png_image(10, 10);
  trailing.bytes.push_back('\0');
  auto interlaced = png_image(10, 10);
  // In a PNG, the 8-byte signature and the 8-byte chunk head put the IHDR data at offset 16, and
  // its thirteenth and last byte, at offset 28, is the interlace method. Interlaced files are
  // accepted.
  interlaced.bytes[28] = 1;
  auto empty = png_image(10, 10);
  empty.bytes.clear();
  // The two size rows straddle the pixel limit: 16384 * 976 = 15990784 passes at the largest
  // allowed edge, and 4000 * 4001 = 16004000 is refused. A megapixel is therefore one million
  // here, since 16 * 1024 * 1024 would let the second row through.
  const std::vector<Case> cases = {
      {"png", png_image(10, 10), "png"},
      {"interlaced", interlaced, "png"},
      {"edge pixels", png_image(16384, 976), "png"},
      {"too many pixels", png_image(4000, 4001),
       "Image dimensions must be positive, <=16384 per edge and <=16 megapixels"},
      {"empty", empty, "Image must contain 1 byte..=20 MiB"},
      {"webp", webp, "Only PNG and JPEG images are supported; preprocess the attachment first"},
      {"png bytes named jpeg", jpeg_named, "Image header dimensions/format do not match supplied dimensions"},
      {"swapped size", swapped, "Image header dimensions/format do not match supplied dimensions"},
      {"trailing byte", trailing, "PNG signature/IHDR/IEND is invalid"},
  };
  for (const auto& c : cases) {
    auto checked = check_trusted_image(c.image);
    EXPECT_EQ(checked ? *checked : checked.error(), c.expected) << c.name;
  }
}

// Builds minimal JPEGs from raw segments between the start and end markers. A progressive SOF2
// frame with three components is accepted after unrelated segments are skipped; a lossless SOF3
// frame and a two-component SOF0 frame are refused.
TEST(PresentationImages, JpegFrameHeaders) {
  const auto jpeg = [](std::string segments) {
    // The explicit lengths matter for the segment strings below, because a literal containing \x00
    // would otherwise be cut at its first zero byte. A length must be updated together with its
    // bytes. The mixed-case "Jpg" also checks that the returned extension is lower case.
    return TrustedImage{.bytes = std::string("\xFF\xD8", 2) + segments + std::string("\xFF\xD9", 2),
                        .format = "Jpg",
                        .width = 4,
                        .height = 3};
  };
  const std::string app1("\xFF\xE1\x00\x04xy", 6);
  const std::string dqt("\xFF\xDB\x00\x03z", 5);
  // The segment length counts its own two bytes: 0x11 is 17, made of 8 fixed bytes and 3 for each
  // of three components. Height comes before width, so 00 03 00 04 matches the declared 4x3.
  const std::string sof2("\xFF\xC2\x00\x11\x08\x00\x03\x00\x04\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19);
  const std::string sof3("\xFF\xC3\x00\x0B\x08\x00\x03\x00\x04\x01\x01\x11\x00", 13);
  const std::string scan("\xFF\xDA\x00\x02", 4);
  const std::string two_components("\xFF\xC0\x00\x0E\x08\x00\x03\x00\x04\x02\x01\x11\x00\x02\x11\x00", 16);
  EXPECT_EQ(check_trusted_image(jpeg(app1 + dqt + sof2)).value_or("refused"), "jpg");
  EXPECT_FALSE(check_trusted_image(jpeg(sof3 + scan)));
  EXPECT_FALSE(check_trusted_image(jpeg(two_components)));
}

// Two slides naming the same attachment share one embedded entry, and main_image on both refers to
// it. The second half calls resolve_slide_images directly to reach the size budget and the
// missing-id refusal.
TEST(PresentationImages, OneEntryPerIdAndTheDeckBudget) {
  auto second = slide_titled("Two");
  second.imageAttachmentId = "shared";
  auto fifth = second;
  const TrustedImages images{{"shared", png_image(100, 100)}};
  auto plan = build_presentation_deck(
      deck_of({slide_titled("Cover"), second, slide_titled("3"), slide_titled("4"), fifth}), images);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->images.size(), 1u);
  EXPECT_EQ(plan->slides[1].main_image, plan->slides[4].main_image);

  // The same set is passed to each call below and accumulates the images, so the budget applies to
  // the deck and not to one slide.
  EmbeddedImageSet set;
  TrustedImages big;
  auto slide = slide_titled("Big");
  slide.layout = "canvas";
  slide.canvasImages.emplace();
  for (int i = 0; i < 6; ++i) {
    auto image = png_image(10, 10);
    // Offset 33 is the first byte after the IHDR chunk (8 + 25), so the header stays readable. At
    // 18 MiB each image is under the 20 MiB single-image limit, five total 90 MiB and the sixth
    // takes the sum to 108. The bytes are identical, so "unique" goes by id and not by content.
    image.bytes.insert(image.bytes.begin() + 33, 18 * 1024 * 1024, '\0');
    big.emplace("id" + std::to_string(i), std::move(image));
    slide.canvasImages->push_back(CanvasImage{"id" + std::to_string(i), {0, 0, 10, 10}, std::nullopt});
  }
  EXPECT_EQ(resolve_slide_images(slide, "Slide 1", big, set).error(),
            "Presentation exceeds 100 MiB of unique embedded images");
  // A slide without an image still succeeds with an empty result, even with the set that has just
  // hit its budget.
  EXPECT_EQ(resolve_slide_images(slide_titled("x"), "Slide 1", big, set).value(), std::nullopt);
  auto missing = slide_titled("missing");
  missing.imageAttachmentId = "nope";
  EXPECT_EQ(resolve_slide_images(missing, "Slide 3", big, set).error(),
            "Slide 3: requested imageAttachmentId is not present in trusted image map");
}

// A canvas that has no conflicts is kept, with unset values filled in; one with overlapping text
// is rebuilt as a title and a body column and a warning is added. It stays one slide in the first
// case and keeps the overlapping words in the second.
TEST(PresentationPlanner, CanvasSlideKeepsItsCompositionOrIsRelaidOut) {
  const auto text = [](std::string content, float x, float y, float w, float h) {
    PresentationElement e;
    e.kind = "text";
    e.text = std::move(content);
    e.x = x, e.y = y, e.width = w, e.height = h;
    return e;
  };
  auto slide = slide_titled("Canvas");
  slide.layout = "canvas";
  slide.elements = {text("Canvas", 5, 5, 40, 20)};
  auto plan = build_presentation_deck(deck_of({slide}), {});
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->slides.size(), 1u);
  EXPECT_EQ(plan->slides[0].layout, LayoutKind::Canvas);
  // The element was given no colour. The plan supplies 172033, the value that the light theme is
  // expected to use for its dk1 slot.
  EXPECT_EQ(plan->slides[0].elements[0].color, std::optional<std::string>("172033"));

  // The first box spans 5 to 45 across and 5 to 25 down; this one starts at 10, 10 and so lies
  // partly on top of it.
  slide.elements.push_back(text("Overlapping words", 10, 10, 40, 20));
  plan = build_presentation_deck(deck_of({slide}), {});
  ASSERT_TRUE(plan) << plan.error();
  const auto& elements = plan->slides[0].elements;
  ASSERT_EQ(elements.size(), 2u);  // the title, then the body column
  EXPECT_FLOAT_EQ(elements[0].width, 92);
  EXPECT_EQ(elements[1].text, std::optional<std::string>("Overlapping words"));
  EXPECT_EQ(plan->warnings, (std::vector<std::string>{"Slide 1: 已重排本页画布，保留原有图形、图片和文字"}));
}

}  // namespace
}  // namespace velmora::presentation

namespace velmora::presentation {
namespace {

// Items and column titles are two ways to write the same comparison, and both normalise to two
// items with the column titles cleared. A title that repeats the item heading is dropped; one that
// differs is kept as body text so that no words are lost.
TEST(PresentationItems, ComparisonSides) {
  auto slide = slide_titled("Compare");
  slide.items = {item("Alpha", "own body"), item("Beta")};
  slide.leftTitle = "Alpha ";
  slide.rightTitle = "Other";
  auto sides = normalize_comparison_sides(slide, "Slide 2");
  ASSERT_TRUE(sides) << sides.error();
  EXPECT_EQ(sides->items[0].body, std::optional<std::string>("own body"));  // same heading after trimming
  EXPECT_EQ(sides->items[1].body, std::optional<std::string>("Other"));     // a different title joins the body
  EXPECT_FALSE(sides->leftTitle || sides->rightTitle);

  auto columns = slide_titled("Compare");
  columns.leftTitle = "L";
  columns.rightTitle = "R";
  columns.leftBody = "left only";
  sides = normalize_comparison_sides(columns, "Slide 2");
  ASSERT_TRUE(sides) << sides.error();
  EXPECT_EQ(sides->items[0].body, std::optional<std::string>("left only"));
  EXPECT_FALSE(sides->items[1].body);

  // With no items, one title alone cannot describe both sides, so the slide is refused.
  columns.rightTitle.reset();
  EXPECT_FALSE(normalize_comparison_sides(columns, "Slide 2"));
  auto blank_heading = slide_titled("Compare");
  blank_heading.items = {item(" "), item("B")};
  EXPECT_EQ(normalize_comparison_sides(blank_heading, "Slide 2").error(),
            "Slide 2: comparison side 1 needs a nonblank heading");
}

// Positions are in EMU, 914400 to the inch. Four process steps sit at a constant pitch: the second
// starts at 1053084 + 2548890 = 3601974.
TEST(PresentationItems, RegionGeometry) {
  const auto slide = slide_titled("Items");
  auto process = plan_item_regions(std::vector(4, item("Step", "detail")), LayoutKind::Process, {}, slide, "Slide 2");
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ((*process)[0].box.x, 1053084);
  EXPECT_EQ((*process)[1].box.x - (*process)[0].box.x, 2548890);

  // Five metrics get regions here although the deck builder refuses more than four, so this
  // function does not enforce that count. The fifth region lands on the first one's position.
  auto metrics = plan_item_regions(std::vector(5, item("M", {}, "1")), LayoutKind::Metrics, {}, slide, "Slide 2");
  ASSERT_TRUE(metrics) << metrics.error();
  EXPECT_EQ((*metrics)[4].box.x, (*metrics)[0].box.x);
  EXPECT_EQ((*metrics)[4].box.y, (*metrics)[0].box.y);

  auto grid = plan_item_regions(std::vector(3, item("G", "detail")), LayoutKind::Grid, {}, slide, "Slide 2");
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ((*grid)[0].body.frame.y - (*grid)[0].box.y, 438912);

  // The layout is refused even with no items, so an empty list does not pass for a valid empty
  // result.
  EXPECT_EQ(plan_item_regions({}, LayoutKind::Content, {}, slide, "Slide 2").error(),
            "Item text regions require a structured layout");
}

}  // namespace
}  // namespace velmora::presentation
