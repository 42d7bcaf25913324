/*
 * Runs the URL parser over a table of inputs and compares each result with what Node's URL class
 * gives for the same input and base. That comparison hands the table to a Node script as JSON and
 * reads back one href or null per case, in table order. The other tests need no outside program:
 * one reads the parsed host, address and port fields, the other checks the port rule on parsed
 * URLs and on bare port numbers.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bad_ports.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::core {
namespace {

// The script and the test loop must agree on how "no base" is written: the script compares with ''
// and the loop calls empty().
struct UrlCase {
  std::string input;
  std::string base;  // empty: no base
};

// Inputs that exercise every state of the parser and every host notation.
const std::vector<UrlCase> kCases = {
    {"HTTPS://Example.COM:443/a/./b/../c?q=1#frag", ""},
    {"http://example.com:80", ""},
    {"http://example.com:8080/", ""},
    {"https://user:pa:ss@host.example/p", ""},
    {"https://a@b@c.example/", ""},
    {"http://[::1]/", ""},
    {"http://[0:0:0:0:0:ffff:7f00:1]/", ""},
    {"http://[2001:db8:0:0:1:0:0:1]:81/", ""},
    {"http://[::ffff:127.0.0.1]/", ""},
    {"http://[1:0::]/", ""},
    {"http://[::1:2:3:4:5:6:7]/", ""},
    {"http://[1::2::3]/", ""},
    {"http://[::1.2.3]/", ""},
    {"http://2130706433/", ""},
    {"http://0x7f.1/", ""},
    {"http://0177.0.0.1/", ""},
    {"http://127.1/", ""},
    {"http://127.0.0.1./", ""},
    {"http://256.256.256.256/", ""},
    {"http://1.2.3.4.5/", ""},
    {"http://foo.0x/", ""},
    {"http://foo.09/", ""},
    {"http://0x100000000/", ""},
    {"http://bücher.example/straße?ü=1#ü", ""},
    {"http://xn--bcher-kva.example/", ""},
    {"http://xn--a.example/", ""},
    {"http://EXAMPLE.com./", ""},
    {"http://ex%41mple.com/", ""},
    {"http://ex%2fample.com/", ""},
    {"http://exa mple.com/", ""},
    {"http://exa<mple.com/", ""},
    {"http://%zz.example/", ""},
    {"http:example.com/a", ""},
    {"http:/\\/\\example.com/a", ""},
    {"  \t http://exa\nmple.com/a\tb  ", ""},
    {"http://example.com/a b/\"c\"/<d>/`e`/{f}/%zz", ""},
    {"http://example.com/?a=b c&'d'&<e>", ""},
    {"ws://example.com/?'x'", ""},
    {"http://example.com/#a b`c", ""},
    {"http://example.com/%2e/%2E%2e/x/.%2e/y", ""},
    {"http://example.com/a/b/..", ""},
    {"http://example.com/a/b/.", ""},
    {"http://example.com:/", ""},
    {"http://example.com:65535/", ""},
    {"http://example.com:65536/", ""},
    {"http://example.com:8a/", ""},
    {"http://:80/", ""},
    {"http://", ""},
    {"http:///example.com/", ""},
    {"https://example.com\\path\\x", ""},
    {"ftp://example.com:21/f", ""},
    {"mailto:someone@example.com", ""},
    {"javascript:alert(1)", ""},
    {"data:text/html,<b>x</b>", ""},
    {"foo://user@Host:99/p/../q?x#y", ""},
    {"foo:/a/../b", ""},
    {"foo:///x", ""},
    {"non-special://[1:2::3]:80/", ""},
    {"non-special://ho^st/", ""},
    {"file:///C:/a/../..", ""},
    {"file://localhost/etc/passwd", ""},
    {"file:c:\\foo\\bar", ""},
    {"//other.example/x", "https://base.example/a/b"},
    {"../c?d", "https://base.example/a/b/e"},
    {"?q", "https://base.example/a/b?old#f"},
    {"#h", "https://base.example/a/b?old#f"},
    {"", "https://base.example/a/b?old#f"},
    {"/abs", "https://base.example/a/b"},
    {"x", "https://base.example"},
    {"\\\\other.example\\x", "https://base.example/a/"},
    {"http:rel", "http://base.example/dir/file"},
    {"https:rel", "http://base.example/dir/file"},
    {"#x", "mailto:a@b.example"},
    {"x", "mailto:a@b.example"},
    {"relative", ""},
    {"a:b", "https://base.example/"},
    {"//[::1]:99/", "http://base.example/"},
    {"http://a.example/\xE4\xB8\xAD?\xE4\xB8\xAD", ""},
};

// Node's WHATWG URL is the reference: each case parses to the same text or
// fails in both. Node ships with the build machine's test dependencies; a
// machine without it skips this comparison.
TEST(Url, AgreesWithNodeOnEveryCase) {
  // The run below uses this same fixed path, so a Node installed elsewhere still skips the test.
  // The skip returns before the temporary directory is made.
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  // Each entry becomes a two-string array, which the script unpacks as [i, b]. dump() throws on
  // invalid UTF-8, so the inputs in the table have to be valid UTF-8.
  nlohmann::json cases = nlohmann::json::array();
  for (const auto& c : kCases) cases.push_back({c.input, c.base});
  {
    // Both streams are temporaries, closed and flushed at the end of their statements, so the
    // files are complete before Node opens them.
    std::ofstream(dir / "cases.json") << cases.dump();
    std::ofstream(dir / "parse.js")
        << "const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
           "console.log(JSON.stringify(cases.map(([i, b]) => {\n"
           "  try { return (b === '' ? new URL(i) : new URL(i, b)).href; } catch { return null; }\n"
           "})));\n";
  }
  // Node counts itself as argv[0] and the script as argv[1], so the path of the cases arrives as
  // argv[2].
  auto run = test::run_process({"/usr/bin/node", (dir / "parse.js").string(), (dir / "cases.json").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto expected = nlohmann::json::parse(run.out);
  // Results are matched to cases by index alone, so a different count would make the indexing
  // below meaningless.
  ASSERT_EQ(expected.size(), kCases.size());
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const auto& c = kCases[i];
    // Starts with a default Url so that the assertion below also passes for a case without a base.
    // A base that fails to parse stops the test, since it would otherwise be dereferenced.
    Result<Url> base = Url{};
    if (!c.base.empty()) base = parse_url(c.base);
    ASSERT_TRUE(base) << c.base;
    auto url = parse_url(c.input, c.base.empty() ? nullptr : &*base);
    // Null means that Node's constructor threw, as it does for port 65536, one past the 16-bit
    // range. The message may call href() because it is built only when the expectation fails, that
    // is, when a URL was returned.
    if (expected[i].is_null()) {
      EXPECT_FALSE(url) << "input " << c.input << " base " << c.base << " parsed as " << url->href();
    } else {
      ASSERT_TRUE(url) << "input " << c.input << " base " << c.base;
      EXPECT_EQ(url->href(), expected[i].get<std::string>()) << "input " << c.input << " base " << c.base;
    }
  }
}

// The parts the guards read beside the serialised text.
TEST(Url, ExposesHostKindsAddressesAndPorts) {
  // The last part of a short IPv4 host fills all the remaining bytes: 0x7f is the top byte and 1
  // the lower three, which gives 0x7F000001, or 127.0.0.1.
  auto v4 = parse_url("http://0x7f.1:8080/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind, UrlHostKind::ipv4);
  EXPECT_EQ(v4->ipv4, 0x7F000001u);
  EXPECT_EQ(v4->port_or_default(), 8080);

  // The dotted tail becomes the last two 16-bit pieces, 7f00 and 1, and FFFF lands in piece 5. The
  // host for connecting has no brackets, and `port` stays empty although the default is 443.
  auto v6 = parse_url("https://[::FFFF:127.0.0.1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_kind, UrlHostKind::ipv6);
  EXPECT_EQ(v6->host_for_connect(), "::ffff:7f00:1");
  EXPECT_EQ(v6->ipv6[5], 0xFFFF);
  EXPECT_EQ(v6->port_or_default(), 443);
  EXPECT_FALSE(v6->port);

  // The literal is split because "c" is a hex digit and would otherwise be read as part of the
  // \xBC escape. The trailing dot of the host is kept.
  auto domain = parse_url("HTTPS://B\xC3\xBC" "cher.Example./x#f");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->host_kind, UrlHostKind::domain);
  EXPECT_EQ(domain->host, "xn--bcher-kva.example.");
  EXPECT_EQ(domain->fragment, "f");

  auto opaque = parse_url("mailto:a@b.example");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->opaque_path);
}

// The bad-port rule: only http and https, only an explicit port, and the
// list's edges (its first and last entries, their neighbours).
TEST(Url, BlocksHttpFetchesOnBadPortsOnly) {
  const struct {
    const char* url;
    bool blocked;
  } cases[] = {
      {"http://127.0.0.1:9/", true},          {"https://example.com:6000/x", true},
      {"http://example.com:10080/", true},    {"http://example.com:1/", true},
      {"http://example.com:0/", true},        {"http://example.com:10081/", false},
      {"http://example.com:8/", false},       {"http://example.com:6670/", false},
      {"http://example.com/", false},         {"https://example.com:443/", false},
      {"ws://example.com:9/", false},         {"ftp://example.com:21/", false},
      {"http://example.com:4190/", true},     {"http://example.com:6679/", true},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(blocked_by_bad_port(*url), c.blocked) << c.url;
  }
  // is_bad_port looks at a bare number and knows no scheme. Port 9 is blocked for http but not for
  // ws in the table above, so the scheme is weighed in blocked_by_bad_port.
  EXPECT_TRUE(is_bad_port(25));
  EXPECT_FALSE(is_bad_port(80));
  EXPECT_FALSE(is_bad_port(65535));
}

}  // namespace
}  // namespace velmora::core
