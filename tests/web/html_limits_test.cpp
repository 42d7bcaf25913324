// The parse limits: hostile markup is refused whole and early, pages within
// the limits parse as ever, and a refusal leaves nothing behind.
#include <gtest/gtest.h>

#include "web/html_document.hpp"

namespace velmora::web {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Nesting drives gumbo's time (its scans of the open elements) and the
// recursion that drops a subtree (a <frameset> after a deep body): every
// shape of deep nesting ends at the depth limit, long before the page does.
TEST(HtmlLimits, DeepNestingIsRefusedAtTheDepthLimit) {
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"100,000 unclosed div", repeat("<div>", 100'000)},
      {"100,000 nested div, all closed", repeat("<div>", 100'000) + repeat("</div>", 100'000)},
      {"unclosed span, then a bold text run", repeat("<span>", 100'000) + "<b>" + std::string(200'000, 'x')},
      {"unclosed formatting elements", repeat("<b>", 100'000)},
      {"tables in cells", repeat("<table><tr><td>", 40'000)},
      {"deep body dropped by a frameset", repeat("<span>", 100'000) + "<frameset>"},
      {"foreign content", "<svg>" + repeat("<g>", 100'000)},
  };
  for (const auto& [name, html] : pages) {
    auto parsed = ParsedHtml::parse(html, HtmlLimits{});
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(parsed.error(), HtmlRefusal::depth) << name;
  }
}

// The depth counts the nodes from the document down to the deepest one:
// document, html, body, the divs and the text.
TEST(HtmlLimits, DepthLimitIsExact) {
  HtmlLimits limits;
  limits.depth = 50;
  auto nested = [](std::size_t divs) { return repeat("<div>", divs) + "text"; };
  auto within = HtmlDocument::parse(nested(46), limits);
  ASSERT_TRUE(within) << html_refusal_text(within.error());
  EXPECT_EQ(within->select("div").size(), 46u);
  auto beyond = HtmlDocument::parse(nested(47), limits);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), HtmlRefusal::depth);
}

// A wide page is no harm in itself: it is read while it fits the node and
// memory limits, refused by whichever it passes.
TEST(HtmlLimits, WidePagesMeetTheNodeAndMemoryLimits) {
  const std::string wide = "<body>" + repeat("<p>a line of text", 100'000);
  auto read = ParsedHtml::parse(wide, HtmlLimits{});
  ASSERT_TRUE(read) << html_refusal_text(read.error());
  EXPECT_LT((*read)->peak_bytes(), HtmlLimits{}.memory_bytes);

  auto document = HtmlDocument::parse(wide);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->select("p").size(), 100'000u);

  HtmlLimits few_nodes;
  few_nodes.nodes = 50'000;
  auto crowded = ParsedHtml::parse(wide, few_nodes);
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error(), HtmlRefusal::nodes);

  HtmlLimits little_memory;
  little_memory.memory_bytes = std::size_t{4} << 20;
  auto heavy = ParsedHtml::parse(wide, little_memory);
  ASSERT_FALSE(heavy);
  EXPECT_EQ(heavy.error(), HtmlRefusal::memory);

  HtmlLimits late;
  late.deadline = std::chrono::steady_clock::now();
  auto slow = ParsedHtml::parse(wide, late);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), HtmlRefusal::deadline);
}

// Texts and attribute values of exactly a node's size share the nodes'
// memory; the tree built around them, after refusals of other pages, is the
// same as ever.
TEST(HtmlLimits, PagesWithinTheLimitsParseWholeAfterRefusals) {
  for (int round = 0; round < 3; ++round) ASSERT_FALSE(HtmlDocument::parse(repeat("<i>", 5'000)));

  const std::string node_sized(sizeof(GumboNode) - 1, 'n');
  std::string html = "<title>Limits</title><main>";
  for (int i = 0; i < 300; ++i)
    html += "<section id=s" + std::to_string(i) + " title='" + node_sized + "' data-x='" + node_sized + "'><p>" +
            node_sized + "</p>";
  html += "<frameset>";
  auto document = HtmlDocument::parse(html);
  ASSERT_TRUE(document) << html_refusal_text(document.error());
  EXPECT_EQ(document->normalized_text(document->select_first("title")), "Limits");
  auto sections = document->select("section");
  ASSERT_EQ(sections.size(), 300u);
  EXPECT_EQ(attribute(sections.back(), "id"), "s299");
  EXPECT_EQ(attribute(sections.back(), "data-x"), node_sized);
  EXPECT_EQ(document->normalized_text(document->select_first("p", sections[150])), node_sized);
  // Sections nest (none is closed): the last one lies under all the others.
  std::size_t enclosing = 0;
  for (const GumboNode* up = sections.back()->parent; up; up = up->parent) enclosing += tag_name(up) == "section";
  EXPECT_EQ(enclosing, 299u);
}

}  // namespace
}  // namespace velmora::web
