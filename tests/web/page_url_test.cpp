/*
 * Runs the web layer's URL rules over tables of inputs and compares each outcome exactly. Page
 * addresses go through validate_public_page_url with or without a base, bare names through
 * parse_source_domain, and parsed URLs through url_key and is_document_url. The tests share just
 * the two refusal texts at the top. Errors are compared as whole strings, so rewording a message
 * in the implementation means changing it here too.
 */
#include "web/page_url.hpp"

#include <gtest/gtest.h>

namespace velmora::web {
namespace {

constexpr const char* kPublic = "只允许公开网页；目标包含本机、内网或特殊用途地址";
constexpr const char* kPorts = "只允许无凭据的 HTTP/HTTPS 网页及其标准端口";

struct Case {
  std::string text;
  std::string base;      // empty: none
  std::string expected;  // the href, or the error text
  bool ok;
};

TEST(PublicPageUrl, AcceptsPublicAddressesAndNamesEachRefusal) {
  // The prefix has 22 characters, so the padding makes the URL exactly 8192 long. That must pass
  // unchanged, and one more x must be refused, which pins the limit from both sides.
  const std::string long_path = "https://a.example.com/" + std::string(8192 - 22, 'x');
  // Neighbouring rows show which rule answers: port 443 is dropped for https but refused for http,
  // and ftp gets the ports error when there is a base but the request for a complete address when
  // there is none.
  const std::vector<Case> cases = {
      {"HTTPS://WWW.Example.COM/a?b#frag", "", "https://www.example.com/a?b", true},
      {"https://example.com:443/", "", "https://example.com/", true},
      {"https://b\xC3\xBC" "cher.de/", "", "https://xn--bcher-kva.de/", true},
      {long_path, "", long_path, true},
      {long_path + "x", "", "网页 URL 无效或过长", false},
      {"", "", "网页 URL 无效或过长", false},
      {"https://a.example.com/a b", "", "网页 URL 无效或过长", false},
      {"https://a.example.com/\ta", "", "网页 URL 无效或过长", false},
      {"https://a.example.com\\a", "", "网页 URL 无效或过长", false},
      {"https://user@a.example.com/", "", "网页 URL 不得包含用户凭据或空主机", false},
      {"https:///path", "", "网页 URL 不得包含用户凭据或空主机", false},
      {"ftp://a.example.com/", "", "请输入完整的 http:// 或 https:// 网页 URL", false},
      {"a.example.com/x", "", "请输入完整的 http:// 或 https:// 网页 URL", false},
      {"https://a.exa%mple.com/", "", "网页 URL 无效", false},
      {"https://example.com:8443/", "", kPorts, false},
      {"http://example.com:443/", "", kPorts, false},
      {"https://10.1.2.3/a", "", kPublic, false},
      {"https://2130706433/", "", kPublic, false},
      {"https://0x7f.1/", "", kPublic, false},
      {"https://[::1]/", "", kPublic, false},
      {"https://[::ffff:127.0.0.1]/", "", kPublic, false},
      {"https://printer.local/", "", kPublic, false},
      {"https://intranet/", "", kPublic, false},
      {"https://8.8.8.8/", "", "https://8.8.8.8/", true},
      {"http://plain.example.com/", "", "http://plain.example.com/", true},
      // Against a base: relative references, scheme-relative ones, downgrades.
      {"../c", "https://a.example.com/x/y/z", "https://a.example.com/x/c", true},
      {"//b.example.com/p", "https://a.example.com/", "https://b.example.com/p", true},
      {"//u@b.example.com/p", "https://a.example.com/", "网页 URL 不得包含用户凭据或空主机", false},
      {"http://a.example.com/", "https://a.example.com/", "拒绝从 HTTPS 降级到 HTTP 的重定向", false},
      {"https://a.example.com/", "http://a.example.com/", "https://a.example.com/", true},
      {"ftp://a.example.com/", "https://a.example.com/", kPorts, false},
      {"/local", "https://a.example.com/", "https://a.example.com/local", true},
  };
  for (const auto& c : cases) {
    // Starts as a good result holding an empty Url, so the assertion below also passes for rows
    // without a base.
    core::Result<core::Url> base = core::Url{};
    if (!c.base.empty()) base = core::parse_url(c.base);
    ASSERT_TRUE(base);
    auto url = validate_public_page_url(c.text, c.base.empty() ? nullptr : &*base);
    if (c.ok) {
      ASSERT_TRUE(url) << c.text << " -> " << url.error();
      EXPECT_EQ(url->href(), c.expected) << c.text;
    } else {
      ASSERT_FALSE(url) << c.text;
      EXPECT_EQ(url.error(), c.expected) << c.text;
    }
  }
}

TEST(PublicPageUrl, SourceDomainsAreBarePublicNames) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"  NASA.gov... ", true, "nasa.gov"},
      {"...", false, "请使用公开来源的域名，例如 example.com"},
      {"nasa.gov/path", false, "请使用公开来源的域名，例如 example.com"},
      {"nasa.gov:443", false, "请使用公开来源的域名，例如 example.com"},
      {"me@nasa.gov", false, "请使用公开来源的域名，例如 example.com"},
      {"foo.local", false, kPublic},
      {"localhost", false, kPublic},
      {"nasa", false, kPublic},
      {"8.8.8.8", false, "来源限定需要公开域名"},
  };
  for (const auto& [text, ok, expected] : cases) {
    auto domain = parse_source_domain(text);
    if (ok) {
      ASSERT_TRUE(domain) << text;
      EXPECT_EQ(*domain, expected);
    } else {
      ASSERT_FALSE(domain) << text;
      EXPECT_EQ(domain.error(), expected) << text;
    }
  }
}

TEST(PublicPageUrl, KeysDropFragmentsAndTrackingPairsOnly) {
  auto key = [](const char* text) { return url_key(*core::parse_url(text)); };
  EXPECT_EQ(key("https://a.example.com/p?utm_source=x&id=1#top"), "https://a.example.com/p?id=1");
  // Parameter names match in either case, and when no pair is left the question mark goes too.
  EXPECT_EQ(key("https://a.example.com/p?UTM_medium=x&gclid=2&fbclid=3"), "https://a.example.com/p");
  EXPECT_EQ(key("https://a.example.com/p?id=1&x=%20"), "https://a.example.com/p?id=1&x=%20");
  EXPECT_NE(key("https://a.example.com/p?id=1"), key("https://a.example.com/p?id=2"));
}

TEST(PublicPageUrl, DocumentsAreKnownByTheirLastExtension) {
  // The extension is read from the end of the path in either case: the query after a.tar.zip does
  // not hide it, while the slash after x.pdf does.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://a.example.com/r/annual.PDF", true}, {"https://a.example.com/x.pptx", true},
      {"https://a.example.com/x.pdf/", false},      {"https://a.example.com/x.html", false},
      {"https://a.example.com/pdf", false},         {"https://a.example.com/a.tar.zip?x=1", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_document_url(*core::parse_url(text)), expected) << text;
}

}  // namespace
}  // namespace velmora::web
