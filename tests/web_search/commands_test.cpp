// The two commands end to end, against loopback stand-ins for the indexes,
// the sites and the cloud.
#include "web_search/commands.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "shell/desktop.hpp"
#include "support/fake_cloud.hpp"
#include "support/test_app.hpp"
#include "web_search/fake_web.hpp"

namespace velmora::web_search {
namespace {

using core::Json;
using test::FakeWeb;
using test::html_page;
using velmora::test::ScriptedResponse;

constexpr const char* kPublicOnly = "只允许公开网页；目标包含本机、内网或特殊用途地址";

// Builds one hit of the DuckDuckGo Lite page as two table rows, the link first and its snippet in
// the next row. The arguments go into the markup unescaped, so they must already be valid HTML.
std::string ddg_row(const std::string& url, const std::string& title, const std::string& snippet) {
  return "<tr><td><a rel='nofollow' href=\"" + url + "\" class='result-link'>" + title +
         "</a></td></tr><tr><td class='result-snippet'>" + snippet + "</td></tr>";
}

// Builds a feed from pairs of title and link, in that order. Items carry no description or date,
// and the text is not escaped, so an ampersand in a link would have to be written as an entity.
std::string rss(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>";
  for (const auto& [title, link] : items) feed += "<item><title>" + title + "</title><link>" + link + "</link></item>";
  return feed + "</channel></rss>";
}

ScriptedResponse rss_response(std::string body) {
  return ScriptedResponse{200, {{"Content-Type", "application/rss+xml"}}, std::move(body)};
}

// Holds the fake web and an app that knows just the web search commands. A test scripts its sites
// and indexes first, then hands the environment to the app, then calls a command.
class WebSearchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the program: a peer that hangs up mid-answer (a page given up at
    // its deadline) is a failed write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The environment is not installed here, because the sites a test needs do not exist yet; each
    // test does that once its routes are set.
    app_ = make_app(velmora::test::registry_of({&bind_web_search_commands}));
  }

  // The app's windows include "main" (the application's own page) and "note_1".
  std::unique_ptr<velmora::test::TestApp> make_app(std::shared_ptr<const commands::CommandRegistry> registry) {
    return std::make_unique<velmora::test::TestApp>(std::move(registry));
  }
  // Takes a snapshot of the fake web: the name table is built from the sites made so far. A site
  // first named after this call would not resolve, so call it once the sites exist. The app takes
  // ownership of the environment.
  void use_environment(velmora::test::TestApp& app) {
    (void)app.handle().manage(std::make_unique<WebSearchEnvironment>(web_.environment()));
  }
  // Calls from a note window unless told otherwise. The choice matters, because the main window
  // asks the cloud before the public indexes.
  velmora::test::Answer search(Json args, const std::string& window = "note_1") {
    return app_->call_trusted("chat_web_search", std::move(args), window);
  }

  // Declared before app_ so that it is destroyed after it: the loopback servers are still there
  // while the app shuts down.
  FakeWeb web_;
  std::unique_ptr<velmora::test::TestApp> app_;
};

TEST_F(WebSearchCommands, ArgumentsAreCheckedBeforeAnySearch) {
  // The index could answer with an ordinary page, so the refusals below come from the arguments
  // and not from a failing search.
  web_.duckduckgo().route("GET", "/lite/", html_page("<p>none</p>"));
  use_environment(*app_);
  // The rows cover the query alone, the source domain alone, and the two against each other. A
  // site: term or a link inside the query has to agree with sourceDomain, so energy.gov or
  // a.example.com beside nasa.gov is refused, with a different text for each.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"query", "   "}}, "联网搜索词不能为空或超过 500 个字符"},
      {{{"query", "battery site:energy.gov"}, {"sourceDomain", "nasa.gov"}}, "查询中的站点与指定来源域名不一致。"},
      {{{"query", "see https://10.1.2.3/a"}}, kPublicOnly},
      {{{"query", "battery"}, {"sourceDomain", "foo.local"}}, kPublicOnly},
      {{{"query", "battery"}, {"sourceDomain", "8.8.8.8"}}, "来源限定需要公开域名"},
      {{{"query", "battery"}, {"sourceDomain", "..."}}, "请使用公开来源的域名，例如 example.com"},
      {{{"query", "read https://a.example.com/x"}, {"sourceDomain", "nasa.gov"}}, "指定的网页链接超出来源域名范围。"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(search(args).error(), error) << args.dump();
  // Counted before the negative limit is tried, so the zero covers exactly the rows of the table.
  EXPECT_EQ(web_.duckduckgo().request_count(), 0u);
  // Only the presence of an error is checked here; its wording is left open.
  EXPECT_NE(search({{"query", "x"}, {"limit", -1}}).error(), "");
}

TEST_F(WebSearchCommands, BothIndexesFailingIsOneCombinedError) {
  web_.duckduckgo().route("GET", "/lite/", ScriptedResponse{500, {}, "down"});
  web_.bing().route("GET", "/search", ScriptedResponse{500, {}, "down"});
  use_environment(*app_);
  // The text names both indexes with their own reasons, DuckDuckGo first, so one failure does not
  // hide the other.
  EXPECT_EQ(search({{"query", "battery recycling"}}).error(),
            "公开搜索索引未返回可用来源（DuckDuckGo Lite: HTTP 500；Bing Web RSS: HTTP 500）；没有读取到正文");
}

// Five candidates compete for three places: two from DuckDuckGo and three from Bing. The page that
// answers 404 and the unrelated one must give way to the three that can be read and match the
// query.
TEST_F(WebSearchCommands, IndexHitsAreRankedReadAndAnswered) {
  const std::string base = "https://www.velmora-test.com";
  web_.duckduckgo().route("GET", "/lite/", [&](const velmora::test::RecordedRequest& request) {
    // The space in the query must reach the index as a plus sign.
    EXPECT_EQ(request.query, "q=battery+recycling");
    // The first link is in DuckDuckGo's redirect form, with the real address percent-encoded in
    // uddg. The answer must list the decoded address, /big on the test site, and not the redirect.
    return html_page("<table>" +
                     ddg_row("//duckduckgo.com/l/?uddg=" + std::string("https%3A%2F%2Fwww.velmora-test.com%2Fbig"),
                             "Battery recycling big page", "big") +
                     ddg_row(base + "/missing", "Battery recycling gone", "404") + "</table>");
  });
  web_.bing().route("GET", "/search", rss_response(rss({{"Battery recycling rules", base + "/rules"},
                                                        {"Battery recycling text", base + "/plain.txt"},
                                                        {"Unrelated", base + "/other"}})));
  auto& site = web_.site("www.velmora-test.com");
  // Paragraphs are added until the body reaches 2 MiB, enough for the reader to stop at its byte
  // limit. The hit then counts as read but carries byte_limited_excerpt instead of
  // selected_excerpt.
  std::string big = "<html><head><title>Big battery page</title></head><body>";
  while (big.size() < 2 * 1024 * 1024) big += "<p>Battery recycling rates rose to 12 percent in the region.</p>\n";
  site.route("GET", "/big", html_page(big + "</body></html>"));
  site.route("GET", "/rules", html_page("<title>Rules</title><main><p>Battery recycling rules apply to every "
                                        "importer from 2025 on.</p></main>"));
  site.route("GET", "/plain.txt", ScriptedResponse{200, {{"Content-Type", "text/plain"}},
                                                   "line one\nBattery recycling in plain text, 42 sites.\n"});
  site.route("GET", "/missing", html_page("<p>gone</p>", 404));
  use_environment(*app_);

  auto answer = search({{"query", "battery recycling"}, {"limit", 3}});
  ASSERT_TRUE(answer.ok) << answer.error();
  const Json& result = answer.value;
  EXPECT_EQ(result["query"], "battery recycling");
  EXPECT_EQ(result["provider"], "DuckDuckGo Lite + Bing Web RSS");
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  // The order of the keys is part of the check. This list is not alphabetical, so the result has
  // to keep its fields in the order they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "provider", "searchedAt", "results"}));
  ASSERT_EQ(result["results"].size(), 3u);
  // Indexed by address because the order of the three hits is not what this test fixes.
  std::map<std::string, Json> by_url;
  for (const auto& hit : result["results"]) by_url[hit["url"]] = hit;
  ASSERT_TRUE(by_url.contains(base + "/big"));
  EXPECT_EQ(by_url[base + "/big"]["readNote"], "byte_limited_excerpt");
  EXPECT_EQ(by_url[base + "/big"]["readStatus"], "read");
  // The title comes from the page itself and replaces "Battery recycling big page" from the index.
  EXPECT_EQ(by_url[base + "/big"]["title"], "Big battery page");
  EXPECT_TRUE(by_url[base + "/big"]["publishedAt"].is_null());
  EXPECT_EQ(by_url[base + "/rules"]["content"], "Battery recycling rules apply to every importer from 2025 on.");
  EXPECT_EQ(by_url[base + "/plain.txt"]["readNote"], "selected_excerpt");
  for (const auto& hit : result["results"]) {
    EXPECT_EQ(hit["readStatus"], "read") << hit.dump();
    EXPECT_FALSE(hit.contains("documentLinks"));
  }
}

// A search from the main window of a signed-in app uses the cloud's hits, yet still filters them
// and reads the pages itself.
TEST_F(WebSearchCommands, MainWindowAsksTheCloudFirst) {
  velmora::test::FakeCloud cloud;
  // Three hits that must shrink to one: the second is the first again with a fragment added, and
  // the third points to a private address. The first copy is the one with a date, which the answer
  // keeps.
  cloud.reply_json("POST", "/v1/web/search", 200,
                   Json::parse(R"({"rankedByModel":true,"results":[
                     {"url":"https://www.velmora-test.com/solar","title":"Solar panel prices","snippet":"s","publishedAt":"2024"},
                     {"url":"https://www.velmora-test.com/solar#again","title":"Solar panel prices","snippet":"s"},
                     {"url":"https://10.0.0.1/solar","title":"Solar panel private","snippet":"s"}]})"));
  web_.site("www.velmora-test.com")
      .route("GET", "/solar", html_page("<p>Solar panel prices fell by 20 percent in 2024 across the market.</p>"));
  // This test needs an app connected to the fake cloud, so it makes its own and leaves the
  // fixture's app_ unused. It is declared after cloud and therefore destroyed before it.
  auto app = cloud.make_app(velmora::test::registry_of({&bind_web_search_commands}));
  cloud.sign_in(app->handle());
  use_environment(*app);
  auto answer = app->call_trusted("chat_web_search", {{"query", "solar panel"}}, "main");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["provider"], "SearXNG · 钱包搜索模型排序");
  ASSERT_EQ(answer.value["results"].size(), 1u);
  EXPECT_EQ(answer.value["results"][0]["publishedAt"], "2024");
  EXPECT_EQ(answer.value["results"][0]["readStatus"], "read");
  // Reads back what was sent to the cloud. The caller gave no limit, and the request asks for 16
  // candidates; with no source domain, the field is left out rather than sent empty.
  auto sent = Json::parse(cloud.requests().at(0).body);
  EXPECT_EQ(sent["query"], "solar panel");
  EXPECT_EQ(sent["limit"], 16);
  EXPECT_FALSE(sent.contains("sourceDomain"));
  // Hits from the cloud were enough, so the public index was not asked.
  EXPECT_EQ(web_.duckduckgo().request_count(), 0u);
}

TEST_F(WebSearchCommands, SiteSearchFallsBackToTheSitemap) {
  // With both indexes down, the site's own sitemap is the remaining way to find pages.
  web_.duckduckgo().route("GET", "/lite/", ScriptedResponse{500, {}, ""});
  web_.bing().route("GET", "/search", ScriptedResponse{500, {}, ""});
  auto& site = web_.site("velmora-test.com");
  // The Sitemap line holds a path without a host, so it has to be resolved against the site before
  // it can be fetched.
  site.route("GET", "/robots.txt", ScriptedResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}},
                                                    "User-agent: *\nSitemap: /maps/battery.xml\n"});
  // Of the three addresses one belongs in the answer: /about shares no word with the query, and
  // the last is on another host than the one asked for.
  site.route("GET", "/maps/battery.xml",
             ScriptedResponse{200, {{"Content-Type", "application/xml"}},
                              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                              "<url><loc>https://velmora-test.com/about</loc></url>"
                              "<url><loc>https://velmora-test.com/battery-storage/</loc></url>"
                              "<url><loc>https://other.velmora-test.com/battery</loc></url></urlset>"});
  site.route("GET", "/battery-storage/", html_page("<p>Battery storage capacity doubled to 40 GW this year.</p>"));
  use_environment(*app_);
  // Capitals and the trailing dot are cleaned away before use, as the site: prefix in the answer's
  // query shows.
  auto answer = search({{"query", "battery storage"}, {"sourceDomain", "Velmora-Test.com."}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["query"], "site:velmora-test.com battery storage");
  // The failed indexes are not named: the provider lists the sources that gave hits.
  EXPECT_EQ(answer.value["provider"], "指定站点地图");
  ASSERT_EQ(answer.value["results"].size(), 1u);
  EXPECT_EQ(answer.value["results"][0]["url"], "https://velmora-test.com/battery-storage/");
  EXPECT_EQ(answer.value["results"][0]["readNote"], "selected_excerpt");
}

// A single-site search that could read none of its pages takes the links of
// the site's home page, and of one section page when the home page offers
// too few in scope.
TEST_F(WebSearchCommands, UnreadSiteSearchFallsBackToTheSiteLinks) {
  // The index does find a page on the site, so the search is not empty; it is the reading of that
  // page that fails.
  web_.duckduckgo().route("GET", "/lite/", html_page("<table>" +
      ddg_row("https://velmora-test.com/battery-locked", "Battery storage locked", "") + "</table>"));
  web_.bing().route("GET", "/search", ScriptedResponse{500, {}, ""});
  auto& site = web_.site("velmora-test.com");
  // Answers with status 200, but the title is that of a waiting page in front of the real one. The
  // words match the query, and still the hit must be marked access_limited and not read.
  site.route("GET", "/battery-locked", html_page("<title>Just a moment...</title><p>battery storage</p>"));
  // The home page offers no direct match in scope: one matching link sits in the footer and the
  // other leads to a different domain. That leaves the navigation link to /research/ as the
  // section page to try.
  site.route("GET", "/", html_page("<body><nav><a href='/research/'>Research</a></nav>"
                                   "<footer><a href='/battery-footer'>Battery storage footer</a></footer>"
                                   "<a href='https://elsewhere.velmora-test.net/battery'>Battery elsewhere</a></body>"));
  // Both links lead to the same page, one with a fragment, and must count as one hit.
  site.route("GET", "/research/", html_page("<a href='/research/battery-storage-2024'>Battery storage outlook</a>"
                                            "<a href='/research/battery-storage-2024#top'>Battery storage outlook</a>"));
  site.route("GET", "/research/battery-storage-2024",
             html_page("<p>Battery storage outlook: 30 GW of new battery storage by 2030.</p>"));
  use_environment(*app_);
  auto answer = search({{"query", "battery storage"}, {"sourceDomain", "velmora-test.com"}, {"limit", 2}});
  ASSERT_TRUE(answer.ok) << answer.error();
  // Both sources are named, because the answer mixes a hit from the index with one from the site's
  // links.
  EXPECT_EQ(answer.value["provider"], "DuckDuckGo Lite + 指定站点链接");
  ASSERT_EQ(answer.value["results"].size(), 2u);
  // The page that was read comes first, although the index found the locked one earlier. The
  // locked hit is kept behind it to fill the limit of 2.
  EXPECT_EQ(answer.value["results"][0]["url"], "https://velmora-test.com/research/battery-storage-2024");
  EXPECT_EQ(answer.value["results"][0]["readNote"], "selected_excerpt");
  EXPECT_EQ(answer.value["results"][1]["url"], "https://velmora-test.com/battery-locked");
  EXPECT_EQ(answer.value["results"][1]["readNote"], "access_limited");
}

TEST_F(WebSearchCommands, SlowPagesAreKeptWithATimeoutNote) {
  web_.duckduckgo().route("GET", "/lite/", html_page("<table>" +
      ddg_row("https://www.velmora-test.com/slow", "Slow battery page", "") +
      ddg_row("https://www.velmora-test.com/fast", "Fast battery page", "") + "</table>"));
  web_.bing().route("GET", "/search", ScriptedResponse{500, {}, ""});
  auto& site = web_.site("www.velmora-test.com");
  auto slow = html_page("<p>Battery page that never answers the reader.</p>");
  // The server takes the request but sends no answer, so the read can end only at its deadline.
  slow.fault = velmora::test::Fault::never_answer;
  site.route("GET", "/slow", slow);
  site.route("GET", "/fast", html_page("<p>Battery chemistry explained in twelve short paragraphs.</p>"));
  auto environment = web_.environment();
  // Shortened so that the test waits a fraction of a second for the slow page. It must be set
  // before the environment is moved into the app, which is why use_environment is not called here.
  environment.limits.page_read = std::chrono::milliseconds(300);
  (void)app_->handle().manage(std::make_unique<WebSearchEnvironment>(std::move(environment)));
  auto answer = search({{"query", "battery"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["results"].size(), 2u);
  // The fast page has moved ahead of the slow one, which the index listed first. The slow hit
  // stays in the answer as a link without content.
  EXPECT_EQ(answer.value["results"][0]["readNote"], "selected_excerpt");
  EXPECT_EQ(answer.value["results"][1]["url"], "https://www.velmora-test.com/slow");
  EXPECT_EQ(answer.value["results"][1]["readNote"], "timeout");
  EXPECT_EQ(answer.value["results"][1]["readStatus"], "discovery_only");
}

// Pages built to exhaust the parser (nesting 100,000 deep) give no text, and
// the search answers within its limits with the page read beside them.
TEST_F(WebSearchCommands, HostilePagesAreRefusedWithinTheSearchLimits) {
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Three shapes of deep nesting: tags left open, tags closed again around a word at the very
  // bottom, and inline tags followed by one long run of text. Their titles all match the query, so
  // they are not dropped as irrelevant.
  const std::map<std::string, std::string> hostile = {
      {"/unclosed", "<title>battery</title>" + repeat("<div>", 100'000)},
      {"/nested", "<title>battery</title>" + repeat("<div>", 100'000) + "battery" + repeat("</div>", 100'000)},
      {"/formatting", "<title>battery</title>" + repeat("<span>", 100'000) + "<b>" + std::string(200'000, 'x')},
  };
  std::string rows;
  auto& site = web_.site("www.velmora-test.com");
  for (const auto& [path, html] : hostile) {
    rows += ddg_row("https://www.velmora-test.com" + path, "Battery page " + path, "");
    site.route("GET", path, html_page(html));
  }
  // Added last, so its first place in the answer comes from having been read and not from the
  // order of the index.
  rows += ddg_row("https://www.velmora-test.com/fine", "Battery page fine", "");
  site.route("GET", "/fine", html_page("<p>Battery chemistry explained in twelve short paragraphs.</p>"));
  web_.duckduckgo().route("GET", "/lite/", html_page("<table>" + rows + "</table>"));
  web_.bing().route("GET", "/search", ScriptedResponse{500, {}, ""});
  auto environment = web_.environment();
  environment.limits.page_read = std::chrono::seconds(4);
  environment.limits.index_request = std::chrono::seconds(4);
  // One index request and two rounds of page reads, here 4 + 2 * 4 = 12 seconds. Computed now
  // because the environment is moved away in the next statement.
  const auto total = environment.limits.index_request + 2 * environment.limits.page_read;
  (void)app_->handle().manage(std::make_unique<WebSearchEnvironment>(std::move(environment)));

  const auto started = std::chrono::steady_clock::now();
  auto answer = search({{"query", "battery"}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_LT(took, total);
  ASSERT_EQ(answer.value["results"].size(), 4u);
  EXPECT_EQ(answer.value["results"][0]["url"], "https://www.velmora-test.com/fine");
  EXPECT_EQ(answer.value["results"][0]["readNote"], "selected_excerpt");
  for (std::size_t i = 1; i < 4; ++i) {
    const auto& hit = answer.value["results"][i];
    // The scheme and host take 28 characters, so the rest is the path, such as /nested, which is
    // the key in the map.
    EXPECT_TRUE(hostile.contains(hit["url"].get<std::string>().substr(28))) << hit.dump();
    // Decoded text, only beyond the parse limits: not a binary page.
    EXPECT_EQ(hit["readNote"], "no_readable_text") << hit["url"];
    EXPECT_EQ(hit["readStatus"], "discovery_only");
  }
}

TEST_F(WebSearchCommands, PageSourceOnlyForTheMainWindowAndHtml) {
  auto& site = web_.site("www.velmora-test.com");
  site.route("GET", "/text", ScriptedResponse{200, {{"Content-Type", "text/plain"}}, "plain"});
  site.route("GET", "/gone", html_page("<p>gone</p>", 404));
  site.route("GET", "/hop", velmora::test::redirect_to("/final"));
  // The media type is in mixed case and has a parameter; it must still be accepted as HTML.
  site.route("GET", "/final", ScriptedResponse{200, {{"Content-Type", "Text/HTML; charset=UTF-8"}}, "<p>ok</p>"});
  // 1,572,864 bytes, half as much again as the 1 MiB that the command returns, so the result must
  // be cut and marked truncated.
  site.route("GET", "/large", html_page(std::string(1536 * 1024, 'x')));
  site.route("GET", "/brotli", ScriptedResponse{200, {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}}, "x"});
  use_environment(*app_);
  auto read = [&](const std::string& url, const std::string& window = "main") {
    return app_->call_trusted("chat_read_public_page_source", {{"url", url}}, window);
  };
  // The same page is readable from the main window, so the refusal here is due to the window
  // alone.
  EXPECT_EQ(read("https://www.velmora-test.com/final", "note_1").error(), "仅允许本地主聊天窗口读取公开网页");
  EXPECT_EQ(read("https://example.com:8443/").error(), "只允许无凭据的 HTTP/HTTPS 网页及其标准端口");
  EXPECT_EQ(read("https://www.velmora-test.com/text").error(), "HTTP 200：不支持的网页 MIME：text/plain");
  EXPECT_EQ(read("https://www.velmora-test.com/brotli").error(), "HTTP 200：服务器返回了未协商的内容或传输编码");
  // The TLS site does not speak plain HTTP: the transfer's own failure.
  EXPECT_TRUE(read("http://www.velmora-test.com/").error().starts_with("网页 GET 失败：")) << read("http://www.velmora-test.com/").error();

  // An HTTP error status is not a failed call: the page's HTML is returned with its status for the
  // caller to judge.
  auto gone = read("https://www.velmora-test.com/gone");
  ASSERT_TRUE(gone.ok) << gone.error();
  EXPECT_EQ(gone.value, (Json{{"url", "https://www.velmora-test.com/gone"}, {"status", 404}, {"html", "<p>gone</p>"}, {"truncated", false}}));
  auto hop = read("https://www.velmora-test.com/hop");
  ASSERT_TRUE(hop.ok);
  // The address reported is the one that answered after the redirect, not the one asked for.
  EXPECT_EQ(hop.value["url"], "https://www.velmora-test.com/final");
  auto large = read("https://www.velmora-test.com/large");
  ASSERT_TRUE(large.ok);
  EXPECT_EQ(large.value["html"].get<std::string>().size(), 1048576u);
  EXPECT_EQ(large.value["truncated"], true);
}

}  // namespace
}  // namespace velmora::web_search
