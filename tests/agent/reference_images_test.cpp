// Public reference pictures: the Commons search, the source pages and their
// picture rules, the downloads in candidate order, and the command.
#include "agent/reference_images.hpp"

#include <gtest/gtest.h>

#include "agent/commands.hpp"
#include "reference_fixture.hpp"
#include "core/json/json.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/web_cache_dir.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_app.hpp"
#include "support/process_tree.hpp"

namespace velmora::agent {
namespace {

using core::Json;
using reference_test::picture_response;
using reference_test::png_picture;
using velmora::test::ScriptedResponse;
using velmora::test::TempDir;
using web_search::test::html_page;

// An address without a descriptor counts as 1, and so does one whose descriptor cannot be read. In
// "a.png, b.png 0.5x" the bare a.png therefore wins with 1 against 0.5, while in "a.png 1xw,
// b.png" both stand at 1 and the later one is taken. Empty entries between commas are passed over,
// and the no-break space separates address from descriptor just as a plain space does.
TEST(SourceSet, TheGreatestDescriptorWinsAndTheLaterOfEquals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png 1x, b.png 2x", "b.png"},
      {"a.png 800w, b.png 800w", "b.png"},
      {"a.png, b.png 0.5x", "a.png"},
      {"a.png 2X, b.png 1.5x", "b.png"},  // "2X" does not read: it counts 1
      {"a.png 3x,, ,b.png", "a.png"},
      {"  a.png\u00A02x , b.png", "a.png"},
      {"a.png 1xw, b.png", "b.png"},  // trailing w and x all go
      {"", ""},
  };
  for (const auto& [srcset, address] : cases) EXPECT_EQ(pick_source_set_address(srcset), address) << srcset;
}

TEST(PageCandidates, RulesAreTakenInOrderAndDocumentOrderWithin) {
  // Five pictures here must yield nothing: outside.png lies in no picture, main or article,
  // loose.png is a source without a picture around it, one address is a data URL, one begins with
  // a space, and the second og.png repeats the metadata picture. From the two-entry srcset, m1.png
  // loses to m2.png.
  const std::string html = R"(<html><head><title> Page title </title>
    <meta property="og:image" content="/og.png">
    <meta name="twitter:image" content="https://cdn.velmora-test.com/tw.png">
    </head><body>
    <img src="/outside.png">
    <picture><img src="/pic.png" alt="in picture"></picture>
    <main><picture><source srcset="/m1.png 1x, /m2.png 2x"></picture>
      <img src="/main.png" alt=" main alt "><img data-src="/lazy.png" alt="">
      <img src="data:image/png;base64,AAAA"><img src=" /space.png"><img src="/og.png"></main>
    <source srcset="/loose.png 2x">
    <article><img srcset="/art.png 1x" alt="art"></article>
    <div><img data-srcset="/ds.png 640w"><img itemprop="image" src="/item.png"></div>
    </body></html>)";
  // The page lies in /dir/, but the pictures' addresses start with a slash, so they resolve
  // against the host and "dir" does not show up in the expected addresses.
  auto page = core::parse_url("https://www.velmora-test.com/dir/final").value();
  auto candidates = page_reference_candidates(html, page, 12);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& candidate : candidates) {
    EXPECT_EQ(candidate.pageUrl, "https://www.velmora-test.com/dir/final");
    got.emplace_back(candidate.imageUrl, candidate.title);
  }
  const std::string base = "https://www.velmora-test.com/";
  // The title is the trimmed alt text where there is one. An empty alt, as on lazy.png, a missing
  // one, as on ds.png, and a source element all fall back to the trimmed page title.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {base + "og.png", "Page title"},
      {"https://cdn.velmora-test.com/tw.png", "Page title"},
      {base + "m2.png", "Page title"},
      {base + "art.png", "art"},
      {base + "ds.png", "Page title"},
      {base + "lazy.png", "Page title"},
      {base + "pic.png", "in picture"},
      {base + "main.png", "main alt"},
      {base + "item.png", "Page title"},
  };
  // Comparing the whole list checks order, titles and omissions at once, so a picture wrongly let
  // in fails here too.
  EXPECT_EQ(got, expected);
  // The cap ends a page even inside a rule.
  EXPECT_EQ(page_reference_candidates(html, page, 3).size(), 3u);
}

// The alt text has 200 characters and the first 160 remain, with no ellipsis added.
TEST(PageCandidates, TitlesAreCutTo160Characters) {
  const std::string long_alt(200, 'x');
  auto page = core::parse_url("https://www.velmora-test.com/").value();
  auto candidates = page_reference_candidates("<main><img src='/a.png' alt='" + long_alt + "'></main>", page, 12);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].title, std::string(160, 'x'));
}

// Runs the collector against the loopback sites. One random source serves all calls within a test,
// and downloads land in the temporary chat-references folder, so a second call in the same test
// finds what the first one stored.
class ReferenceCollection : public reference_test::ReferenceWebTest {
 protected:
  // The environment is built anew on each call, so a site has to be added with web_.site before
  // collect runs. Leaving `pages` empty is what sends the call to the Commons search.
  core::Result<std::vector<ChatReferenceImage>> collect(std::string query, std::uint64_t count,
                                                        std::vector<std::string> pages = {}) {
    return collect_reference_images(environment(), folder(), velmora::test::kept(), query, count, pages, random_);
  }
  // The route names just the path, so it answers whatever search parameters are sent. Tests that
  // care about those read them from the recorded requests.
  void commons_answer(const Json& answer) {
    commons_->route("GET", "/w/api.php", ScriptedResponse{200, {{"Content-Type", "application/json"}}, answer.dump()});
  }
};

// Covers both sides of each limit: a count from 1 to 30, at most 12 pages, and a query that is not
// blank and has at most 500 characters.
TEST_F(ReferenceCollection, BadArgumentsAreRefusedBeforeAnyRequest) {
  const std::vector<std::string> twelve(12, "https://www.velmora-test.com/");
  std::vector<std::string> thirteen = twelve;
  thirteen.push_back("https://www.velmora-test.com/");
  // The query limit counts the surrounding blanks. This text has 1 + 498 + 1 = 500 characters and
  // passes. With one more "k" it has 501 and is refused, although trimming would bring it back to
  // 500.
  const std::string at_limit = " " + std::string(498, 'k') + " ";
  const std::vector<std::tuple<std::string, std::uint64_t, std::vector<std::string>>> refused = {
      {"   ", 1, {}}, {at_limit + "k", 1, {}}, {"cat", 0, {}}, {"cat", 31, {}}, {"cat", 1, thirteen},
  };
  for (const auto& [query, count, pages] : refused) {
    auto answer = collect(query, count, pages);
    ASSERT_FALSE(answer) << query.size() << " " << count;
    EXPECT_EQ(answer.error(), kReferenceValidationText);
  }
  // A zero here shows that the refusals come from the arguments themselves and not from a search
  // that was tried and failed.
  EXPECT_EQ(commons_->request_count(), 0u);
  // At the limits the call goes ahead: to Commons, or to the (failing) pages.
  for (const auto& [query, count, pages] : std::vector<std::tuple<std::string, std::uint64_t, std::vector<std::string>>>{
           {at_limit, 30, {}}, {"cat", 1, std::vector<std::string>(12, "ftp://x/")}}) {
    // Both calls still fail, since Commons has no route yet and ftp pages cannot be read. A
    // different error text is the sign that validation let them through.
    auto answer = collect(query, count, pages);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error(), kReferenceValidationText);
  }
  // The single request belongs to the call without pages; the one with twelve pages did not turn
  // to Commons when they failed.
  EXPECT_EQ(commons_->request_count(), 1u);
}

// Seven entries lead to two pictures. The SVG and the two entries without image info drop out,
// c.png holds the same bytes as a.png and adds no item, and the last entry repeats an address
// already tried. Getting two where three were asked for is still a success.
TEST_F(ReferenceCollection, CommonsSearchAsksOnceAndKeepsItsRasterFiles) {
  const std::string first = png_picture(40, 40, 10);
  const std::string second = png_picture(40, 40, 20);
  upload_->route("GET", "/a.png", picture_response(first));
  upload_->route("GET", "/b.png", picture_response(second));
  upload_->route("GET", "/c.png", picture_response(first));  // the same picture again
  // Gives each file a description address of its own under /wiki, which lets the test tell apart
  // the picture's address and the page credited for it.
  auto info = [](std::string mime, std::string path) {
    return Json::array({{{"mime", mime},
                         {"url", "https://upload.velmora-test.com" + path},
                         {"descriptionurl", "https://commons.velmora-test.com/wiki" + path}}});
  };
  // The titles cover three cases: a doubled "File:" prefix is removed completely, a number is no
  // title, and a missing title is replaced by the trimmed query. The JPEG entry serves PNG bytes
  // and is expected under a .png name, so the stored type does not come from the type Commons
  // states.
  commons_answer({{"query",
                   {{"pages", Json::array({
                                  {{"title", "File:Vector.svg"}, {"imageinfo", info("image/svg+xml", "/v.svg")}},
                                  {{"title", "File:File:Cat one"}, {"imageinfo", info("image/png", "/a.png")}},
                                  {{"title", 7}, {"imageinfo", info("image/png", "/c.png")}},
                                  {{"title", "no info"}},
                                  {{"title", "empty info"}, {"imageinfo", Json::array()}},
                                  {{"imageinfo", info("image/jpeg", "/b.png")}},
                                  {{"title", "late"}, {"imageinfo", info("image/png", "/a.png")}},
                              })}}}});
  auto answer = collect("  black cat ", 3);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (std::vector<ChatReferenceImage>{
                         {"Cat one", "https://upload.velmora-test.com/a.png",
                          "https://commons.velmora-test.com/wiki/a.png", stored(first)},
                         {"black cat", "https://upload.velmora-test.com/b.png",
                          "https://commons.velmora-test.com/wiki/b.png", stored(second)},
                     }));
  const auto requests = commons_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as raw text, so parameter order and encoding count as well. The query arrives trimmed
  // with its space as "+", and a count of 3 asks for 6 results.
  EXPECT_EQ(requests[0].query,
            "action=query&format=json&formatversion=2&generator=search&gsrnamespace=6&gsrsearch=black+cat&gsrlimit=6"
            "&prop=imageinfo&iiprop=url%7Cmime");
  // /a.png is asked once although two entries name it.
  EXPECT_EQ(upload_->request_count(), 3u);
}

// An answer without usable pictures is told apart from a broken one. A missing "query" or a TIFF
// file means nothing was found, text that is not JSON is an invalid answer, and an "error" key
// means failure even when its value is null. A redirect to another host is refused, not followed.
TEST_F(ReferenceCollection, CommonsAnswersWithoutPicturesOrWithErrors) {
  const std::vector<std::pair<ScriptedResponse, std::string>> cases = {
      {{200, {}, R"({"batchcomplete":true})"}, "没有找到可下载的公开图片"},
      {{200, {}, R"({"query":{"pages":[{"imageinfo":[{"mime":"image/tiff","url":"u","descriptionurl":"d"}]}]}})"},
       "没有找到可下载的公开图片"},
      {{200, {}, "<html>"}, "图库返回了无效响应"},
      {{200, {}, R"({"error":null,"query":{}})"}, "图库检索失败，请稍后重试"},
      {{503, {}, "{}"}, "图片来源返回 HTTP 503 Service Unavailable"},
      {velmora::test::redirect_to("https://www.velmora-test.com/x"), "目标地址超出搜索范围"},
  };
  // Setting the route again replaces the previous answer, so the cases run one after another on
  // the same server.
  for (const auto& [response, error] : cases) {
    commons_->route("GET", "/w/api.php", response);
    auto answer = collect("cat", 2);
    ASSERT_FALSE(answer) << response.body;
    EXPECT_EQ(answer.error(), error) << response.body;
  }
  // The count asks for twice as many results, at most 50.
  EXPECT_EQ(core::form_urldecode(commons_->requests().back().query)[6], (std::pair<std::string, std::string>{"gsrlimit", "4"}));
  (void)collect("cat", 30);
  // Twice 30 would be 60, so this shows the cap of 50. The route still holds the redirect from the
  // last case, which makes the call fail, but only the request it sent matters. Index 6 is the
  // place of gsrlimit in the query.
  EXPECT_EQ(core::form_urldecode(commons_->requests().back().query)[6], (std::pair<std::string, std::string>{"gsrlimit", "50"}));
}

// Three pages offer two pictures each and two are wanted. Taking first picks before second ones
// gives p1-1 and p2-1; reading page by page would give p1-1 and p1-2.
TEST_F(ReferenceCollection, PagesAreReadInTurnAndTheirFirstPicksComeFirst) {
  auto& site = web_.site("www.velmora-test.com");
  std::vector<std::string> pictures;
  for (int page = 1; page <= 3; ++page) {
    std::string html = "<title>P" + std::to_string(page) + "</title><main>";
    for (int pick = 1; pick <= 2; ++pick) {
      const std::string name = "/p" + std::to_string(page) + "-" + std::to_string(pick) + ".png";
      // Each picture needs its own shade, 11 and 12 for page 1 up to 32 for page 3. Equal bytes
      // would count as one picture and upset the expected result.
      pictures.push_back(png_picture(32, 32, static_cast<std::uint8_t>(page * 10 + pick)));
      site.route("GET", name, picture_response(pictures.back()));
      html += "<img src='" + name + "'>";
    }
    site.route("GET", "/page" + std::to_string(page), html_page(html + "</main>"));
  }
  // Page 1 moved: its pictures resolve against where it ended.
  site.route("GET", "/old/page1", velmora::test::redirect_to("/page1"));
  auto answer = collect("cat", 2,
                        {"https://www.velmora-test.com/old/page1", "https://www.velmora-test.com/page2",
                         "https://www.velmora-test.com/page3"});
  ASSERT_TRUE(answer) << answer.error();
  // The first item names /page1 and not the /old/page1 that was asked for. In `pictures`, page 2
  // starts at index 2 because each page adds two entries.
  EXPECT_EQ(*answer, (std::vector<ChatReferenceImage>{
                         {"P1", "https://www.velmora-test.com/p1-1.png", "https://www.velmora-test.com/page1",
                          stored(pictures[0])},
                         {"P2", "https://www.velmora-test.com/p2-1.png", "https://www.velmora-test.com/page2",
                          stored(pictures[2])},
                     }));
  // Given pages take the place of the Commons search; it is not asked in addition.
  EXPECT_EQ(commons_->request_count(), 0u);
}

// The first half mixes one good picture with failing sources, and the second half leaves nothing
// that can be saved, so that the failure itself becomes visible.
TEST_F(ReferenceCollection, FailuresAreRememberedAndTheOthersStillTried) {
  auto& site = web_.site("www.velmora-test.com");
  const std::string picture = png_picture(32, 32);
  site.route("GET", "/good.png", picture_response(picture));
  site.route("GET", "/copy.png", picture_response(picture));
  site.route("GET", "/tiny.png", picture_response(png_picture(8, 8)));
  // The blanks alone are one byte more than a source page may have, so the page fails on its size
  // before its lack of pictures could matter.
  site.route("GET", "/big", html_page(std::string(kSourcePageLimit + 1, ' ')));
  site.route("GET", "/missing", ScriptedResponse{404, {}, ""});
  site.route("GET", "/a", html_page("<main><img src='/good.png'><img src='/copy.png'><img src='/tiny.png'></main>"));
  site.route("GET", "/b", html_page("<main><img src='/good.png'><img src='/tiny.png'></main>"));

  // Fewer pictures than asked is a success; the copy under another address
  // gives no second item; the same page twice is read twice.
  auto answer = collect("cat", 10,
                        {"https://www.velmora-test.com/big", "https://www.velmora-test.com/a",
                         "https://www.velmora-test.com/missing", "https://www.velmora-test.com/a"});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0].imageUrl, "https://www.velmora-test.com/good.png");
  // Counting by path shows the difference between the two kinds of source: a picture address is
  // fetched once per call, while a page listed twice is fetched twice.
  std::size_t good_reads = 0, page_reads = 0;
  for (const auto& request : site.requests()) {
    good_reads += request.path == "/good.png";
    page_reads += request.path == "/a";
  }
  EXPECT_EQ(good_reads, 1u);
  EXPECT_EQ(page_reads, 2u);

  // With nothing saved, the most recent failure is the answer.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"https://www.velmora-test.com/big"}, "来源文件超过大小限制"},
      {{"https://www.velmora-test.com/missing", "https://user@www.velmora-test.com/"}, "网页 URL 不得包含用户凭据或空主机"},
      {{"https://www.velmora-test.com/b"}, "图片尺寸过小"},
  };
  // Removes the picture saved above, and the next line makes its address fail, so the cases below
  // start with nothing stored and have nothing to store.
  std::filesystem::remove_all(folder());
  site.route("GET", "/good.png", ScriptedResponse{500, {}, ""});
  // In the last case good.png fails first with HTTP 500 and tiny.png then fails on its 8 by 8
  // size, so the size message is the answer. In the second, the address with a user name comes
  // after the 404 and replaces its message.
  for (const auto& [pages, error] : cases) {
    auto failed = collect("cat", 2, pages);
    ASSERT_FALSE(failed) << pages.front();
    EXPECT_EQ(failed.error(), error) << pages.front();
  }
}

// Goes through the registered command instead of calling the collector, which checks the argument
// names, the JSON form of the answer and the folder that the command derives from the app data
// directory.
TEST(ReferenceCommand, StoresIntoTheWebImageCache) {
  web_search::test::FakeWeb web;
  auto& site = web.site("www.velmora-test.com");
  const std::string picture = png_picture(32, 32);
  site.route("GET", "/p.png", picture_response(picture));
  site.route("GET", "/page", html_page("<title>T</title><meta property='og:image' content='/p.png'>"));
  TempDir dir;
  auto options = velmora::test::small_options();
  options.app_data_dir = dir.path();
  // The options are taken at construction, so the data directory has to be set before this line.
  // The fake environment is handed over next, before the first call, so that the command reaches
  // the loopback site.
  velmora::test::TestApp app(velmora::test::registry_of({&bind_agent_commands}), options);
  (void)app.handle().manage(std::make_unique<web_search::WebSearchEnvironment>(web.environment()));

  auto answer = app.call_ok("collect_chat_reference_images",
                            {{"query", "cat"}, {"count", 1}, {"sourceUrls", {"https://www.velmora-test.com/page"}}});
  const auto folder = storage::web_image_cache_dir(dir.path(), velmora::test::kept()) / "chat-references";
  const auto files = reference_test::files_in(folder);
  // Exactly one file must exist, because its name is then used as the expected path in the answer.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(answer, Json::array({{{"title", "T"},
                                  {"imageUrl", "https://www.velmora-test.com/p.png"},
                                  {"pageUrl", "https://www.velmora-test.com/page"},
                                  {"path", files[0].string()}}}));
  // The command passes on the collector's own refusal text unchanged.
  EXPECT_EQ(app.call_error("collect_chat_reference_images", {{"query", "cat"}, {"count", 0}, {"sourceUrls", Json::array()}}),
            kReferenceValidationText);
}

}  // namespace
}  // namespace velmora::agent
