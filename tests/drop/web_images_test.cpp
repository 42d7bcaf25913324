// Image addresses in dropped web content: what is found, in which order, and
// what is left out.
#include <gtest/gtest.h>

#include "drop/web_images.hpp"

namespace velmora::drop {
namespace {

using List = std::vector<std::string>;

TEST(ExtractImageUrls, FindsRanksAndDropsAsTheRulesSay) {
  const struct {
    std::string text;
    List expected;
  } cases[] = {
      {"", {}},
      // The larger rendition of a srcset comes first.
      {R"(<img srcset="https://a.example/s.jpg 1x, https://a.example/l.jpg 2x">)",
       {"https://a.example/l.jpg", "https://a.example/s.jpg"}},
      // Relative entries stay one piece: s.jpg is the only candidate.
      {R"(<img srcset="s.jpg 1x, l.jpg 2x">)", {"s.jpg"}},
      // A percent-encoded search address is decoded and cut before its trailing parameters.
      {"https%3A%2F%2Fa.example%2Fx.jpg%26pn%3D3", {"https://a.example/x.jpg"}},
      // The same address twice, quoted and unquoted, once.
      {R"(<img src='https://a.example/x.jpg' data-original='https://a.example/x.jpg'>)", {"https://a.example/x.jpg"}},
      {R"(<img src=https://a.example/x.jpg>)", {"https://a.example/x.jpg"}},
      // Script text: the key matches in any case, escaped slashes are undone.
      {R"({"objURL":"https:\/\/a.example\/x.jpg"})", {"https://a.example/x.jpg"}},
      // A trailing parenthesis and comma go; a scheme-relative address gets https.
      {R"(<img src=https://a.example/x.jpg),>)", {"https://a.example/x.jpg"}},
      {R"(<img src="//cdn.example/x.png">)", {"https://cdn.example/x.png"}},
      // Overlapping raw addresses: the whole one first (found first), then the encoded inner one.
      {"see https://a.example/?u=https%3A%2F%2Fb.example%2Fy.jpg now",
       {"https://a.example/?u=https%3A%2F%2Fb.example%2Fy.jpg", "https://b.example/y.jpg"}},
      // A result link is replaced by the image address in its query.
      {R"(<a href="https://www.search.example/images/search?mediaurl=https%3A%2F%2Fc.example%2Fz.png">)",
       {"https://c.example/z.png"}},
      // Page addresses need image evidence.
      {"see https://a.example/page here", {}},
      {"see https://a.example/page.png here", {"https://a.example/page.png"}},
      {"https://a.example/page\n", {}},
      {R"(<a href="https://a.example/page">)", {}},
      // Placeholders, tiny data images and image-search result pages never pass.
      {R"(<img src="https://a.example/loading">)", {}},
      {R"(<img src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=">)", {}},
      {R"(<img src="https://image.baidu.com/search/detail?z=1.jpg">)", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_image_urls_from_html(c.text), c.expected) << c.text;
  }
}

TEST(ExtractImageUrls, ALargeDataImageStaysAndScoresHigherOnALineOfItsOwn) {
  const std::string image = "data:image/png;base64," + std::string(200, 'A');
  EXPECT_EQ(extract_image_urls_from_html("look: " + image + " there"), List{image});
  // On its own line it is found twice (line and raw scan) and kept once.
  EXPECT_EQ(extract_image_urls_from_html(image + "\n"), List{image});
}

TEST(ExtractImageUrls, UnescapingAndAttributeBoundaries) {
  EXPECT_EQ(unescape_html_and_json("&amp;lt;"), "<");
  // Each script pass undoes one level; a fourth level stays after three passes.
  EXPECT_EQ(unescape_html_and_json(R"(a\\\\\\\/b)"), R"(a\\\\/b)");
  EXPECT_EQ(find_attribute_values(R"(<img data-srcset="a 1x" data-src="b" src=c>)", "data-src", '='), List{"b"});
  EXPECT_EQ(find_attribute_values(R"(<img data-src="b" SRC="C">)", "src", '='), List{"C"});
  EXPECT_EQ(percent_decode_repeatedly("%2525%2541"), "%A");
  EXPECT_EQ(percent_decode_repeatedly("%FF"), "\xEF\xBF\xBD");
}

TEST(IsImageLink, JudgesTheWholeText) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"   ", false},
      {"  HTTPS://A.EXAMPLE/B.PNG  ", true},
      {"https://a.example/b.jpg?w=200", true},
      {"data:image/png;base64,AAAA", true},
      {"https://a.example/x?format=jpg", true},
      {"https://a.example/x?fm=jpg", false},
      {"https://a.example/", false},
      {"https://img1.example/photo", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_image_link(text), expected) << text;
}

}  // namespace
}  // namespace velmora::drop
