/*
 * Fetches pages from scripted HTTP servers on the loopback address and checks both what the fetch
 * returns and what the servers saw. A URL is validated, its name resolved through the guard and
 * the address put to the guard's policy before a connection is made; a redirect goes through these
 * checks again. A server is started before its guard is built, because the name table needs its
 * port. The last two tests feed DNS answers and response heads straight to the checking functions,
 * without a connection.
 */
#include "web_search/public_fetch.hpp"

#include <gtest/gtest.h>

#include "support_net/loopback_http_server.hpp"
#include "web_search/loopback_guard.hpp"
#include "web_search/page_source.hpp"
#include "web/page_url.hpp"
#include "web_search/public_dns.hpp"
#include "web_search/response_checks.hpp"

namespace velmora::web_search {
namespace {

using velmora::test::LoopbackHttpServer;
using velmora::test::ScriptedResponse;
using velmora::test::redirect_to;

// One MiB, far more than the bodies here, so the size limit plays no part outside the test that
// passes its own limit of 100.
constexpr std::size_t kLimit = 1 << 20;

TEST(PublicFetch, ConnectsOnlyToTheApprovedAddressWithItsOwnHeaders) {
  LoopbackHttpServer server;
  server.route("GET", "/page", ScriptedResponse{200, {{"Content-Type", "text/html"}}, "<p>hi</p>"});
  // The URL names no port, so the request can reach this server only if the fetch connects to the
  // address and port that the guard resolved.
  auto guard = test::loopback_guard({{"pages.velmora-test.com", {test::loopback(server.port())}}});
  auto url = web::validate_public_page_url("http://pages.velmora-test.com/page");
  ASSERT_TRUE(url);
  auto response = fetch_public_page(guard, *url, "text/html", kLimit);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "<p>hi</p>");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].header("User-Agent"));
  EXPECT_EQ(*seen[0].header("User-Agent"), kPageUserAgent);
  EXPECT_EQ(*seen[0].header("Accept"), "text/html");
  EXPECT_EQ(*seen[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(*seen[0].header("Host"), "pages.velmora-test.com");
}

// The shipped policy refuses a name that resolves to this machine, a private
// network or a link-local address before any connection is made.
TEST(PublicFetch, StrictGuardRefusesNonPublicResolutionsBeforeConnecting) {
  LoopbackHttpServer server;
  server.route("GET", "/", ScriptedResponse{200, {{"Content-Type", "text/html"}}, "x"});
  const std::vector<std::string> targets = {"127.0.0.1", "10.0.0.7", "169.254.169.254", "::1", "::ffff:127.0.0.1"};
  for (const auto& target : targets) {
    auto guard = test::strict_guard_with({{"evil.velmora-test.com", {{*web::parse_ip_address(target), server.port()}}}});
    auto url = web::validate_public_page_url("http://evil.velmora-test.com/");
    auto response = fetch_public_page(guard, *url, "text/html", kLimit);
    ASSERT_FALSE(response) << target;
    EXPECT_EQ(response.error(), web::kNonPublicTargetText) << target;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(PublicFetch, RedirectsAreRevalidatedAndRecheckedAtEveryHop) {
  LoopbackHttpServer server;
  server.route("GET", "/one", redirect_to("/two", 301));
  server.route("GET", "/two", redirect_to("http://pages.velmora-test.com/three", 307));
  server.route("GET", "/three", redirect_to("http://pages.velmora-test.com/four", 308));
  server.route("GET", "/four", ScriptedResponse{404, {{"Content-Type", "text/html"}}, "gone"});
  server.route("GET", "/loop", redirect_to("/loop"));
  server.route("GET", "/private", redirect_to("http://inside.velmora-test.com/"));
  server.route("GET", "/nolocation", ScriptedResponse{303, {}, ""});
  server.route("GET", "/multiple", ScriptedResponse{300, {}, ""});
  server.route("GET", "/out", redirect_to("http://other.velmora-test.com/"));
  auto guard = test::loopback_guard({{"pages.velmora-test.com", {test::loopback(server.port())}},
                                     {"other.velmora-test.com", {test::loopback(server.port())}},
                                     {"inside.velmora-test.com", {{web::IpAddress::v4(0x0A000001), 80}}}});
  auto fetch = [&](const char* path, ScopeRule scope = {}) {
    return fetch_public_page_with_redirects(guard, std::string("http://pages.velmora-test.com") + path, "text/html",
                                            scope, kLimit);
  };
  // /one, /two and /three redirect and /four answers: three redirects, exactly the number allowed.
  // The first target is relative and resolves against the current URL. The final 404 is returned
  // as a response with its body, not as an error.
  auto chain = fetch("/one");
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(chain->status, 404);
  EXPECT_EQ(chain->url.href(), "http://pages.velmora-test.com/four");
  EXPECT_EQ(chain->body, "gone");

  // The fourth redirect is the one refused, so a page that points to itself ends after a bounded
  // number of requests.
  EXPECT_EQ(fetch("/loop").error(), "网页重定向超过 3 次");
  EXPECT_EQ(fetch("/private").error(), web::kNonPublicTargetText);
  EXPECT_EQ(fetch("/nolocation").error(), "重定向缺少 Location");
  EXPECT_EQ(fetch("/multiple").error(), "拒绝 HTTP 300 重定向");
  // The other host resolves to an admitted address, so only the scope rule can refuse this hop.
  // The fetches above pass an empty rule, which sets no limit.
  auto same_host = [](const core::Url& u) { return u.host == "pages.velmora-test.com"; };
  EXPECT_EQ(fetch("/out", same_host).error(), "目标地址超出搜索范围");
}

TEST(PublicFetch, BodiesAreReadUpToTheLimitAndCutMarked) {
  LoopbackHttpServer server;
  // This body and the next are one byte apart at a limit of 100: 100 bytes are a complete body,
  // while 101 give the first 100 and the truncated mark. Reading must therefore notice that a byte
  // follows the limit, not only stop there.
  server.route("GET", "/exact", ScriptedResponse{200, {{"Content-Type", "text/plain"}}, std::string(100, 'a')});
  server.route("GET", "/over", ScriptedResponse{200, {{"Content-Type", "text/plain"}}, std::string(101, 'b')});
  server.route("GET", "/broken",
               ScriptedResponse{200, {{"Content-Type", "text/plain"}}, std::string(50, 'c'), {},
                                velmora::test::Fault::truncated_body});
  auto guard = test::loopback_guard({{"pages.velmora-test.com", {test::loopback(server.port())}}});
  auto read = [&](const char* path) {
    auto response = fetch_public_page(guard, *web::validate_public_page_url(std::string("http://pages.velmora-test.com") + path),
                                      "text/plain", 100);
    EXPECT_TRUE(response);
    return read_limited_body(*response, 100);
  };
  auto exact = read("/exact");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes.size(), 100u);
  EXPECT_FALSE(exact->truncated);
  auto over = read("/over");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->bytes, std::string(100, 'b'));
  EXPECT_TRUE(over->truncated);
  // The head arrived whole, so the fetch succeeds and the loss shows only when the body is read.
  // What did arrive is not returned as a short page.
  auto broken = read("/broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("读取网页正文失败：")) << broken.error();
}

// A head the connection ends before its blank line is a failed GET, never
// a response: not a page with an empty body, not a redirect to follow.
TEST(PublicFetch, HeadsCutShortAreFailedRequests) {
  LoopbackHttpServer server;
  auto cut = [](int status, velmora::test::TestHeaders headers) {
    return ScriptedResponse{status, std::move(headers), "", {}, velmora::test::Fault::cut_head};
  };
  server.route("GET", "/page", cut(200, {{"Content-Type", "text/html"}}));
  server.route("GET", "/hop", cut(302, {{"Location", "/target"}}));
  server.route("GET", "/bare", cut(200, {}));
  server.route("GET", "/target", ScriptedResponse{200, {{"Content-Type", "text/html"}}, "<p>target</p>"});
  auto guard = test::loopback_guard({{"pages.velmora-test.com", {test::loopback(server.port())}}});
  for (const char* path : {"/page", "/hop", "/bare"}) {
    auto fetched = fetch_public_page_with_redirects(guard, std::string("http://pages.velmora-test.com") + path,
                                                    "text/html", {}, kLimit);
    ASSERT_FALSE(fetched) << path << " answered " << fetched->status;
    EXPECT_TRUE(fetched.error().starts_with("网页 GET 失败：")) << path << ": " << fetched.error();
  }
  // The cut 302 was scripted with a Location, so a request for /target would show that an
  // unfinished head had been followed.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/target");
}

// A head that keeps coming never completes: the read ends at its time limit
// with the time-out text, not with a verdict on the headers seen so far.
TEST(PublicFetch, DrippingHeadEndsAtThePageSourceTimeLimit) {
  LoopbackHttpServer server;
  server.route("GET", "/drip", ScriptedResponse{200, {{"X-First", "1"}}, "", {}, velmora::test::Fault::endless_head});
  auto guard = test::loopback_guard({{"pages.velmora-test.com", {test::loopback(server.port())}}});
  // The limit covers the whole read, so bytes that keep arriving do not extend it; 1000 ms appears
  // in the message as 1 秒.
  const auto limit = std::chrono::milliseconds(1000);
  auto source = read_public_page_source(guard, "http://pages.velmora-test.com/drip", limit);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), read_timeout_text(limit));
  EXPECT_EQ(source.error(), "读取网页超时（总时限 1 秒，包含地址核验、连接和正文）");
}

// A name the system resolver answers only inside 198.18.0.0/15 is looked up
// again through the public DNS endpoint, whose answers are checked as well.
TEST(PublicFetch, BenchmarkingAnswersGoThroughPublicDns) {
  LoopbackHttpServer dns;
  dns.route("GET", "/dns-query", [](const velmora::test::RecordedRequest& request) {
    EXPECT_EQ(request.query, "name=pages.velmora-test.com&type=A");
    return ScriptedResponse{200, {{"Content-Type", "application/dns-json; charset=utf-8"}},
                            R"({"Status":0,"TC":false,"Question":[{"name":"Pages.velmora-test.com.","type":1}],)"
                            R"("Answer":[{"type":5,"data":"x."},{"type":1,"data":"10.9.8.7","TTL":5}]})"};
  });
  auto guard = test::loopback_guard({{"pages.velmora-test.com", {{web::IpAddress::v4(0xC6120001), 443}}}});
  // The endpoint is pointed at the local server. Its address is given directly:
  // dns.velmora-test.com is not in the name table, so resolving it through the guard would fail.
  guard.public_dns.scheme = "http";
  guard.public_dns.host = "dns.velmora-test.com";
  guard.public_dns.addresses = {test::loopback(dns.port())};
  auto url = web::validate_public_page_url("https://pages.velmora-test.com/");
  auto response = fetch_public_page(guard, *url, "text/html", kLimit);
  ASSERT_FALSE(response);
  // The public answer was a private address: refused by the same check.
  EXPECT_EQ(response.error(), web::kNonPublicTargetText);
  EXPECT_EQ(dns.request_count(), 1u);
  // For http the benchmarking answer goes straight to the check.
  auto plain = fetch_public_page(guard, *web::validate_public_page_url("http://pages.velmora-test.com/"), "text/html", kLimit);
  EXPECT_EQ(plain.error(), web::kNonPublicTargetText);
  EXPECT_EQ(dns.request_count(), 1u);
}

TEST(PublicDns, AnswersAreAcceptedOnlyWhenCompleteAndForTheName) {
  const std::string q = R"("Question":[{"name":"a.example.com.","type":1}])";
  // The first error text means a malformed answer: a repeated key or a value of the wrong type is
  // enough. The second means it parses but cannot be used: a status other than 0, a truncated
  // answer, or a question for another name or type, where 28 is AAAA. The last case is a type 1
  // record that holds an IPv6 address.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"not json", "公开 DNS 返回格式无效"},
      {R"({"Status":0,"TC":false,"Status":0,)" + q + "}", "公开 DNS 返回格式无效"},
      {R"({"Status":0,"TC":null,)" + q + "}", "公开 DNS 返回格式无效"},
      // Absent is an empty answer; null is a value of the wrong type.
      {R"({"Status":0,"TC":false,)" + q + R"(,"Answer":null})", "公开 DNS 返回格式无效"},
      {R"({"Status":3,"TC":false,)" + q + "}", "公开 DNS 未返回该主机的完整记录"},
      {R"({"Status":0,"TC":true,)" + q + "}", "公开 DNS 未返回该主机的完整记录"},
      {R"({"Status":0,"TC":false,"Question":[{"name":"b.example.com","type":1}]})", "公开 DNS 未返回该主机的完整记录"},
      {R"({"Status":0,"TC":false,"Question":[{"name":"a.example.com","type":28}]})", "公开 DNS 未返回该主机的完整记录"},
      {R"({"Status":0,"TC":false,)" + q + R"(,"Answer":[{"type":1,"data":"2606:4700::1"}]})", "公开 DNS 返回无效 IPv4 地址"},
  };
  for (const auto& [body, error] : failures) {
    // The name is asked with a capital A while the shared question writes a.example.com with a
    // trailing dot. The comparison has to ignore both, or the last case would be reported as an
    // incomplete record instead of an invalid address.
    auto answer = read_public_dns_answer(body, "A.example.com");
    ASSERT_FALSE(answer) << body;
    EXPECT_EQ(answer.error(), error) << body;
  }
  std::string many = R"({"Status":0,"TC":false,)" + q + R"(,"Answer":[)";
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + R"({"type":1,"data":"8.8.8.8"})";
  EXPECT_EQ(read_public_dns_answer(many + "]}", "a.example.com").error(), "公开 DNS 未返回该主机的完整记录");

  // Unknown fields are ignored, and a reply without Answer is a success with an empty list, not a
  // failure.
  auto none = read_public_dns_answer(R"({"Status":0,"TC":false,"Extra":[1,2],)" + q + "}", "a.example.com");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto two = read_public_dns_answer(
      R"({"Status":0,"TC":false,)" + q + R"(,"Answer":[{"type":5,"data":"c."},{"type":1,"data":"8.8.8.8"},{"type":1,"data":"1.1.1.1"}]})",
      "a.example.com");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].address.text(), "8.8.8.8");
  EXPECT_EQ((*two)[1].port, 443);
}

TEST(ResponseChecks, HeadChecksAndContentKinds) {
  auto with = [](std::vector<std::pair<std::string, std::string>> headers) {
    PublicResponse r;
    r.headers = std::move(headers);
    return check_page_response_headers(r);
  };
  EXPECT_EQ(*with({{"Content-Type", " text/html; charset=utf-8 "}}), "text/html; charset=utf-8");
  // The request asks for identity, so a body in br is refused. In the transfer coding chunked is
  // accepted and gzip is not.
  EXPECT_EQ(with({{"Content-Encoding", "br"}, {"Content-Type", "text/html"}}).error(), "服务器返回了未协商的内容或传输编码");
  EXPECT_TRUE(with({{"Content-Encoding", "IDENTITY"}, {"Transfer-Encoding", "chunked"}, {"Content-Type", "text/html"}}));
  EXPECT_EQ(with({{"Transfer-Encoding", "gzip"}, {"Content-Type", "text/html"}}).error(), "服务器返回了未协商的内容或传输编码");
  EXPECT_EQ(with({}).error(), "缺少 Content-Type 响应头");
  EXPECT_EQ(with({{"Content-Type", "text/html, text/plain"}}).error(), "模糊的 Content-Type 响应头");
  // Refusals name the header in lower case, whatever case the server wrote.
  EXPECT_EQ(with({{"content-type", "text/html"}, {"Content-Type", "text/html"}}).error(), "拒绝重复的 content-type 响应头");
  EXPECT_EQ(with({{"Content-Type", "text/html\x01"}}).error(), "无效的 content-type 响应头");
  // Both values say identity, yet the head is refused: repetition alone is enough, even when the
  // values agree.
  EXPECT_EQ(with({{"Content-Encoding", "identity"}, {"CONTENT-ENCODING", "identity"}, {"Content-Type", "text/html"}}).error(),
            "拒绝重复的 content-encoding 响应头");
  PublicResponse two_locations;
  two_locations.headers = {{"Location", "/a"}, {"LOCATION", "/b"}};
  EXPECT_EQ(single_response_header(two_locations, "Location").error(), "拒绝重复的 location 响应头");

  EXPECT_EQ(classify_page_content_type("Application/XHTML+XML; q=1"), PageContentKind::html);
  EXPECT_EQ(classify_page_content_type("application/json"), PageContentKind::text);
  EXPECT_FALSE(classify_page_content_type("image/png"));
  EXPECT_FALSE(classify_page_content_type(""));

  // The text is two bytes over the limit, with the three-byte character starting on the last
  // allowed byte. Cutting inside it would leave broken UTF-8, so the whole character goes and one
  // byte less than the limit remains.
  std::string big = std::string(kPageTextLimit - 1, 'a') + "\xE4\xB8\xAD";
  auto text = page_bytes_to_text(big, false);
  EXPECT_EQ(text.text.size(), kPageTextLimit - 1);
  EXPECT_TRUE(text.truncated);
  // A byte that is not valid UTF-8 becomes U+FFFD, which takes three bytes. The text has changed
  // but nothing was cut, so truncated stays false.
  auto repaired = page_bytes_to_text("a\xFF", false);
  EXPECT_EQ(repaired.text, "a\xEF\xBF\xBD");
  EXPECT_FALSE(repaired.truncated);
}

}  // namespace
}  // namespace velmora::web_search
