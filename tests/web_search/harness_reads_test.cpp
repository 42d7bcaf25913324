// GitHub raw reads, plug-in page reads and the Wikimedia fetch, against
// loopback sites under the guard.
#include "web_search/harness_reads.hpp"

#include <gtest/gtest.h>

#include "web_search/fake_web.hpp"
#include "web/page_url.hpp"

namespace velmora::web_search {
namespace {

using core::Json;
using test::FakeWeb;
using test::html_page;
using velmora::test::ScriptedResponse;

// Wraps the entries in the request object that read_github_repository_files expects; the entries
// themselves are not checked here.
Json files_request(std::vector<Json> files) { return Json{{"operation", "github_public_files"}, {"files", files}}; }

TEST(GitHubFiles, RequestsAreCheckedWhole) {
  FakeWeb web;
  auto environment = web.environment();
  // Each row breaks one rule: the number of files, the owner/repository form, the names, or the
  // path. Nine files is one above the maximum. The name o/r/x and the ref feature/x both fail on
  // the extra slash, and a path of 513 characters is refused with a different text from a
  // malformed one.
  const std::vector<std::pair<Json, std::string>> cases = {
      {files_request({}), "每次可读取 1 到 8 个公开仓库文件。"},
      {files_request(std::vector<Json>(9, {{"repository", "o/r"}, {"path", "a"}})), "每次可读取 1 到 8 个公开仓库文件。"},
      {files_request({{{"repository", "or"}, {"path", "a"}}}), "请提供 GitHub 的 owner/repository。"},
      {files_request({{{"repository", "o/r/x"}, {"path", "a"}}}), "仓库名和版本必须是有效的 GitHub 标识。复杂分支名可使用提交 SHA。"},
      {files_request({{{"repository", "o/r"}, {"ref", "feature/x"}, {"path", "a"}}}), "仓库名和版本必须是有效的 GitHub 标识。复杂分支名可使用提交 SHA。"},
      {files_request({{{"repository", "o/r"}, {"path", "/a"}}}), "仓库文件路径无效。"},
      {files_request({{{"repository", "o/r"}, {"path", "a//b"}}}), "仓库文件路径无效。"},
      {files_request({{{"repository", "o/r"}, {"path", "a/../b"}}}), "仓库文件路径无效。"},
      {files_request({{{"repository", "o/r"}, {"path", "a?b"}}}), "仓库文件路径无效。"},
      {files_request({{{"repository", "o/r"}, {"path", std::string(513, 'a')}}}), "请提供仓库内的相对文件路径。"},
  };
  for (const auto& [request, error] : cases) {
    // No site exists in this fake web, so the refusals cannot depend on anything being fetched.
    auto answer = read_github_repository_files(environment, request);
    ASSERT_FALSE(answer) << request.dump();
    EXPECT_EQ(answer.error(), error) << request.dump();
  }
}

// Problems with a single file are reported in that file's entry, so one bad file does not spoil
// the answer for the others.
TEST(GitHubFiles, EachFileIsReadOnceWithinTheRawHost) {
  FakeWeb web;
  auto& raw = web.site("raw.velmora-test.com");
  // The body starts with a UTF-8 byte order mark, which must be gone from the content returned.
  raw.route("GET", "/o/r/HEAD/README.md",
            ScriptedResponse{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "\xEF\xBB\xBF# Title\n"});
  // A three-byte character follows 23,999 letters, so a cut after 24,000 bytes would fall inside
  // it. The expected content stops before the character, because half of it would not be valid
  // UTF-8.
  std::string big(23'999, 'a');
  big += "\xE4\xB8\xAD" + std::string(6000, 'b');
  raw.route("GET", "/o/r/v1/big.txt", ScriptedResponse{200, {{"Content-Type", "text/plain"}}, big});
  raw.route("GET", "/o/r/HEAD/latin1.txt", ScriptedResponse{200, {{"Content-Type", "text/plain"}}, "caf\xE9"});
  raw.route("GET", "/o/r/HEAD/page", html_page("<p>x</p>"));
  raw.route("GET", "/o/r/HEAD/missing", ScriptedResponse{404, {{"Content-Type", "text/plain"}}, ""});
  raw.route("GET", "/o/r/HEAD/broken", ScriptedResponse{500, {{"Content-Type", "text/plain"}}, ""});
  raw.route("GET", "/o/r/HEAD/away", velmora::test::redirect_to("https://www.velmora-test.com/x"));
  auto environment = web.environment();
  // Points the reader at the loopback site in place of the real raw host. It also sets the host
  // that redirects may not leave.
  environment.github_raw_host = "raw.velmora-test.com";
  // Leaves ref out when none is given, so the default version can be tested; README.md is then
  // read at HEAD.
  auto file = [](const char* path, const char* ref = nullptr) {
    Json entry = {{"repository", "o/r"}, {"path", path}};
    if (ref) entry["ref"] = ref;
    return entry;
  };
  auto answer = read_github_repository_files(
      environment, files_request({file("README.md"), file("big.txt", "v1"), file("README.md", "HEAD"),
                                  file("latin1.txt"), file("page"), file("missing"), file("broken"), file("away")}));
  ASSERT_TRUE(answer) << answer.error();
  const auto& files = (*answer)["files"];
  // Eight entries give seven answers: README.md without a ref and README.md at HEAD are the same
  // file. The repeat is dropped, so the indexes below are one lower than the request's from
  // latin1.txt on.
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files[0], (Json{{"repository", "o/r"}, {"ref", "HEAD"}, {"path", "README.md"},
                            {"url", "https://raw.velmora-test.com/o/r/HEAD/README.md"}, {"status", 200},
                            {"content", "# Title\n"}, {"truncated", false}}));
  EXPECT_EQ(files[1]["content"], std::string(23'999, 'a'));
  EXPECT_EQ(files[1]["truncated"], true);
  // A lone 0xE9 byte is not valid UTF-8, and the file is refused instead of being repaired.
  EXPECT_EQ(files[2]["message"], "该文件不是 UTF-8 文本。");
  EXPECT_EQ(files[3]["message"], "该文件需要原件下载。");
  EXPECT_EQ(files[4]["message"], "文件或版本未公开，或路径不存在。");
  EXPECT_EQ(files[5]["message"], "GitHub 暂未返回此文件。");
  EXPECT_EQ(files[6]["message"], "目标地址超出搜索范围");
  // The refused redirect still reports the address that was asked for, not the target.
  EXPECT_EQ(files[6]["url"], "https://raw.velmora-test.com/o/r/HEAD/away");
}

TEST(PluginPages, BudgetKindsAndSilenceAfterTheParentEnds) {
  FakeWeb web;
  auto& site = web.site("www.velmora-test.com");
  site.route("GET", "/gone", html_page("<p>gone</p>", 404));
  site.route("GET", "/logo.png", ScriptedResponse{200, {{"Content-Type", "image/png"}}, "png"});
  site.route("GET", "/bad", ScriptedResponse{200, {{"Content-Type", "text/plain"}}, "a\xFF"});
  site.route("GET", "/large", html_page(std::string(2'000'000, 'x')));
  auto environment = web.environment();
  auto never = [] { return false; };
  // Dereferences the result at once, which holds only while a response is given; the never
  // callback makes sure the parent does not seem to have ended.
  auto read = [&](std::string url, bool permit = true, bool exhausted = false) {
    return *read_plugin_page(environment, {"0123456789abcdef0123456789abcdef", std::move(url), permit, exhausted}, never);
  };
  const std::string limit_text = "插件网页读取达到本次调用上限，请减少抓取地址后重试";
  EXPECT_EQ(read("https://www.velmora-test.com/gone", false)["error"], limit_text);
  EXPECT_EQ(read("https://www.velmora-test.com/gone", true, true)["error"], limit_text);
  // A missing permit and an exhausted budget are both answered before the site is contacted, with
  // the same text.
  EXPECT_EQ(site.request_count(), 0u);

  auto gone = read("https://www.velmora-test.com/gone");
  EXPECT_EQ(gone, (Json{{"type", "public_page_response"},
                        {"fetchId", "0123456789abcdef0123456789abcdef"},
                        {"result", {{"url", "https://www.velmora-test.com/gone"}, {"statusCode", 404},
                                    {"body", {{"kind", "html"}, {"content", "<p>gone</p>"}}}, {"truncated", false}}}}));
  EXPECT_EQ(read("https://www.velmora-test.com/logo.png")["error"], "不支持的网页内容类型（HTTP 200）");
  // Here the invalid byte becomes the replacement character U+FFFD and the page is kept, unlike
  // the GitHub reads, which refuse such a file.
  EXPECT_EQ(read("https://www.velmora-test.com/bad")["result"]["body"]["content"], "a\xEF\xBF\xBD");
  auto large = read("https://www.velmora-test.com/large");
  // The page has 2,000,000 bytes and is cut to 1 MiB, with truncated set beside it.
  EXPECT_EQ(large["result"]["body"]["content"].get<std::string>().size(), 1'048'576u);
  EXPECT_EQ(large["result"]["truncated"], true);
  EXPECT_EQ(read("https://10.0.0.1/")["error"], "只允许公开网页；目标包含本机、内网或特殊用途地址");

  bool ended = false;
  // std::exchange returns the old value, so the first check says the parent is running and later
  // ones say it has ended. The page itself is readable, yet nothing may be returned, not even an
  // error.
  auto silent = read_plugin_page(environment, {"0123456789abcdef0123456789abcdef", "https://www.velmora-test.com/gone"},
                                 [&] { return std::exchange(ended, true); });
  EXPECT_FALSE(silent);
}

TEST(Wikimedia, OnlyTheTwoHostsAndSameHostRedirects) {
  FakeWeb web;
  web.site("commons.velmora-test.com").route("GET", "/api", velmora::test::redirect_to("/api2"));
  web.site("commons.velmora-test.com").route("GET", "/api2", ScriptedResponse{200, {{"Content-Type", "application/json"}}, "{}"});
  web.site("commons.velmora-test.com").route("GET", "/cross", velmora::test::redirect_to("https://upload.velmora-test.com/x.png"));
  // Created just so that the name resolves. The refusal at the end is then about the change of
  // host and not about an unknown name.
  web.site("upload.velmora-test.com");
  auto environment = web.environment();
  WikimediaHosts hosts{"commons.velmora-test.com", "upload.velmora-test.com"};
  auto fetch = [&](const char* text) {
    return resolve_wikimedia_url(environment.guard, hosts, *core::parse_url(text), "application/json", 1024);
  };
  // Each address differs from an accepted one in a single point: the scheme, a user name, the
  // port, a trailing dot, or an extra label. The host has to match exactly, so a subdomain does
  // not count.
  for (const char* refused : {"http://commons.velmora-test.com/api", "https://u@commons.velmora-test.com/api",
                              "https://commons.velmora-test.com:8443/api", "https://commons.velmora-test.com./api",
                              "https://a.commons.velmora-test.com/api"})
    EXPECT_EQ(fetch(refused).error(), "无效的 Wikimedia 地址") << refused;
  // Port 443 is the default for https and disappears in parsing, so this address is accepted where
  // 8443 is not. The redirect stays on the same host and is followed to /api2.
  auto followed = fetch("https://commons.velmora-test.com:443/api");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->url.href(), "https://commons.velmora-test.com/api2");
  // The target is the other permitted host, but a fetch that starts on one host may not move to
  // the other.
  EXPECT_EQ(fetch("https://commons.velmora-test.com/cross").error(), "目标地址超出搜索范围");
}

}  // namespace
}  // namespace velmora::web_search
