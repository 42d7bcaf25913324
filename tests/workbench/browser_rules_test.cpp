// Which addresses a tab may load, follow and report, where it sits, and
// which pop-ups open.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "workbench/browser_bounds.hpp"
#include "workbench/browser_url.hpp"
#include "workbench/tab_navigation.hpp"
#include "workbench/workbench_address.hpp"

namespace velmora::workbench {
namespace {

TEST(BrowserUrl, OnlyPlainWebPagesOnRealHostsPass) {
  const std::string refused = "请输入有效的 HTTP 或 HTTPS 网址";
  // The second text of a row is the normalised address or the error, so one comparison serves
  // both. Scheme and host are lowered, outer spaces dropped and the root slash added; the path's
  // case, the query, the port and a host's trailing dot stay. User info is refused even without a
  // name, and so are three names under localhost, though localhost itself passes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com", "https://example.com/"},
      {"  HTTPS://EXAMPLE.com/A?b#c ", "https://example.com/A?b#c"},
      {"http://localhost:5173/x", "http://localhost:5173/x"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://example.com.:8080/", "http://example.com.:8080/"},
      {"ftp://example.com/", refused},
      {"file:///etc/passwd", refused},
      {"data:text/html,x", refused},
      {"about:blank", refused},
      {"https://", refused},
      {"http://user@example.com/", refused},
      {"http://:secret@example.com/", refused},
      {"http://ipc.localhost/", refused},
      {"http://asset.localhost./x", refused},
      {"http://velmora.localhost/", refused},
      {"not a url", refused},
  };
  for (const auto& [text, expected] : cases) {
    auto url = validate_browser_url(text);
    EXPECT_EQ(url ? url->href() : url.error(), expected) << text;
  }
  // The base has 20 characters, so 4076 more make 4096, the longest address accepted, and 4077
  // more make 4097, the first refused.
  const std::string base = "https://example.com/";
  EXPECT_TRUE(validate_browser_url(base + std::string(4096 - base.size(), 'a')));
  EXPECT_EQ(validate_browser_url(base + std::string(4097 - base.size(), 'a')).error(), "网址过长");
}

TEST(BrowserUrl, TheNavigationFilterAddsOnlyTheBlankStartPage) {
  // Beyond web pages only the exact about:blank is let in, not one with a fragment or query.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"about:blank", true},          {"about:blank#top", false},         {"about:blank?x=1", false},
      {"https://example.com/", true}, {"http://localhost:1420/", true},   {"https://asset.localhost./x", false},
      {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
  };
  for (const auto& [text, allowed] : cases) {
    auto url = core::parse_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(workbench_navigation_allowed(*url), allowed) << text;
  }
}

TEST(BrowserBounds, ValuesMustBeFiniteWithinRangeAndAtLeastOnePixelWide) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN has its own row because an ordered comparison with it is false, so a check such as x < 0
  // would not catch it. The limit 32768 is itself allowed, and negative zero counts as zero.
  const std::vector<std::pair<BrowserBounds, bool>> cases = {
      {{0, 0, 1, 1}, true},       {{-0.0, 0, 10, 10}, true},    {{32768, 32768, 32768, 32768}, true},
      {{0, 0, 0.5, 10}, false},   {{32768.5, 0, 10, 10}, false}, {{0, nan, 10, 10}, false},
      {{0, 0, 10, inf}, false},   {{-1, 0, 10, 10}, false},
  };
  for (const auto& [bounds, valid] : cases) {
    EXPECT_EQ(browser_bounds_valid(bounds), valid) << bounds.x << " " << bounds.y << " " << bounds.width;
  }
  // At scale 1.5, 10.5 becomes 15.75 and rounds to 16, while 100.3 becomes 150.45 and rounds to
  // 150.
  EXPECT_EQ(physical_bounds({10.5, 0, 100.3, 50}, 1.5), (shell::PhysicalRect{{16, 0}, {150, 75}}));
  // Halves round up: 0.5 gives 1, where rounding to even would give 0.
  EXPECT_EQ(physical_bounds({0.5, 1.5, 2, 2}, 1.0), (shell::PhysicalRect{{1, 2}, {2, 2}}));
}

TEST(TabNavigation, PopUpsOpenOnAUserGestureOrForTheSignInService) {
  // The flags are the user gesture and the expected answer. Without a gesture only https on the
  // sign-in host passes, and only for some paths: /o/oauth2 must end there or go on with a slash,
  // so /o/oauth2x fails. A gesture does not admit file or data addresses.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"https://example.com/page", true, true},
      {"https://example.com/page", false, false},
      {"about:blank", true, true},
      {"file:///tmp/x.html", true, false},
      {"data:text/html,x", true, false},
      {"https://accounts.google.com/o/oauth2/v2/auth", false, true},
      {"https://accounts.google.com./o/oauth2", false, true},
      {"https://accounts.google.com/gsi/select", false, true},
      {"http://accounts.google.com/o/oauth2/auth", false, false},
      {"https://accounts.google.com/o/oauth2x", false, false},
      {"https://accounts.google.com/signin", false, false},
      {"::", true, false},
  };
  for (const auto& [uri, gesture, opens] : cases) EXPECT_EQ(new_window_allowed(uri, gesture), opens) << uri;
  EXPECT_EQ(web_error_message(13), "无法解析这个网址");
  EXPECT_EQ(web_error_message(2), "网站证书验证失败");
  EXPECT_EQ(web_error_message(7), "连接超时，请重试");
  // Status 14 has no text here; a tab then reports the navigation as unfinished.
  EXPECT_EQ(web_error_message(14), std::nullopt);
  EXPECT_EQ(web_error_message(0), "网页加载失败，请重新加载");
  EXPECT_EQ(web_error_message(15), "网页加载失败，请重新加载");
}

}  // namespace
}  // namespace velmora::workbench
