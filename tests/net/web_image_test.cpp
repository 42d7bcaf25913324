// The web image cache folder, relocation, media downloads and the cache
// commands, against loopback servers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/percent.hpp"
#include "net/media_download.hpp"
#include "net/web_image_cache.hpp"
#include "net_app_fixture.hpp"
#include "support/process_tree.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support_net/loopback_proxy.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::net {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ScriptedResponse;

// The default type lets a route pass the image check without naming one. The body need not be a
// real picture, since these tests only compare its bytes.
ScriptedResponse picture(std::string body, std::string type = "image/png") {
  ScriptedResponse response;
  response.headers = {{"Content-Type", std::move(type)}};
  response.body = std::move(body);
  return response;
}

// With the error code overload a folder that cannot be opened gives the end iterator, so a missing
// folder counts as 0 instead of throwing. Temporary files count too, but subfolders are not
// entered.
std::size_t file_count(const fs::path& dir) {
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

// GoogleTest builds a new fixture for each test, so the routes and the request log start empty.
// cache() hands back the whole answer, so a test can check either the stored path or the error
// text.
class WebImageTest : public ::testing::Test {
 protected:
  test::Answer cache(core::Json args) { return app_.call("cache_web_image", std::move(args)); }
  fs::path default_dir() const { return app_.data_dir() / "web_image_cache"; }

  testing::NetApp app_;
  LoopbackHttpServer server_;
};

TEST_F(WebImageTest, TheCacheFolderSetting) {
  // The folder must exist on disk once the command has answered, not just be named.
  EXPECT_EQ(app_.call("get_web_image_cache_dir").value, default_dir().string());
  EXPECT_TRUE(fs::is_directory(default_dir()));

  // A relative name is resolved against the data folder, and the absolute result is both answered
  // and written to the setting file.
  EXPECT_EQ(app_.call("set_web_image_cache_dir", {{"dir", "pictures"}}).value, (app_.data_dir() / "pictures").string());
  EXPECT_EQ(testing::read_file(app_.data_dir() / "web_image_cache_dir.txt"), (app_.data_dir() / "pictures").string());
  EXPECT_EQ(app_.call("get_web_image_cache_dir").value, (app_.data_dir() / "pictures").string());

  // A file URL is accepted as well and is percent-decoded: `by%20url` must become the folder `by
  // url`.
  const fs::path elsewhere = app_.data_dir() / "by url";
  EXPECT_EQ(app_.call("set_web_image_cache_dir", {{"dir", "file://" + app_.data_dir().string() + "/by%20url"}}).value,
            elsewhere.string());
  EXPECT_EQ(app_.call("set_web_image_cache_dir", {{"dir", ""}}).value, default_dir().string());
  // A NUL would cut the folder short for the system: refused, the setting kept.
  const std::string cut = (app_.data_dir() / "pictures").string() + std::string(1, '\0') + "/elsewhere";
  EXPECT_EQ(app_.call("set_web_image_cache_dir", {{"dir", cut}}).error(),
            "invalid args `dir` for command `set_web_image_cache_dir`: a path must not contain the character U+0000");
  EXPECT_EQ(app_.call("get_web_image_cache_dir").value, default_dir().string());

  // A setting file that holds nothing but white space counts as no setting, so the default folder
  // applies.
  testing::write_file(app_.data_dir() / "web_image_cache_dir.txt", " \n\t ");
  EXPECT_EQ(web_image_cache_dir(app_.data_dir(), velmora::test::kept()), default_dir());
}

TEST_F(WebImageTest, RelocationMovesOnlyPicturesOfOurOwnStorage) {
  const fs::path target = app_.data_dir() / "chosen";
  // The command answers with the picture's path after the call. For a file it leaves alone that is
  // the path it was given, not an error.
  const auto relocate = [&](const fs::path& path) {
    return app_.call("relocate_web_cache_file", {{"path", path.string()}, {"dir", target.string()}}).value;
  };
  const fs::path cached = default_dir() / "a.png";
  testing::write_file(cached, "one");
  EXPECT_EQ(relocate(cached), (target / "a.png").string());
  EXPECT_FALSE(fs::exists(cached));

  // `a.png` in the target now holds "one", so the different content "two" gets a time stamp in its
  // name. The expected name reads the clock after the call, so the check needs a clock that stands
  // still between the two.
  testing::write_file(cached, "two");
  const auto renamed = relocate(cached).get<std::string>();
  EXPECT_EQ(renamed, (target / ("a_" + std::to_string(app_.clock().now_unix_millis()) + ".png")).string());

  // The twin has another name but the same bytes as the stored `a.png`. The answer is the stored
  // file, and the source is still removed, as after a real move.
  const fs::path twin = default_dir() / "b.png";
  testing::write_file(twin, "one");
  EXPECT_EQ(relocate(twin), (target / "a.png").string()) << "an identical picture is not stored twice";
  EXPECT_FALSE(fs::exists(twin));

  // A file without a picture extension stays put even inside the managed folder, and a missing
  // picture gives its own path back.
  const fs::path text = default_dir() / "notes.txt";
  testing::write_file(text, "x");
  EXPECT_EQ(relocate(text), text.string());
  EXPECT_TRUE(fs::exists(text));
  EXPECT_EQ(relocate(default_dir() / "missing.png"), (default_dir() / "missing.png").string());

  // A picture of the user's own, outside every managed folder, stays where it is.
  // The system temporary folder counts as managed, so the test points it at a
  // folder of its own and keeps the picture outside it, wherever the test runs.
  const fs::path own_folder = fs::temp_directory_path() / ("velmora-user-pictures-" + std::to_string(::getpid()));
  const char* saved_tmpdir = ::getenv("TMPDIR");
  // The text is copied because setenv may invalidate the pointer from getenv. The optional keeps
  // "not set" apart from "set to nothing", which have to be restored differently.
  const std::optional<std::string> saved = saved_tmpdir ? std::optional<std::string>(saved_tmpdir) : std::nullopt;
  const fs::path private_tmp = app_.data_dir() / "tmp";
  fs::create_directories(private_tmp);
  ::setenv("TMPDIR", private_tmp.c_str(), 1);
  // own_folder was worked out before TMPDIR changed, so it lies under the earlier temporary folder
  // and outside the private one.
  const fs::path own = own_folder / "mine.png";
  testing::write_file(own, "mine");
  EXPECT_EQ(relocate(own), own.string());
  EXPECT_TRUE(fs::exists(own));
  // The environment belongs to the whole process, so later tests would inherit the private folder.
  // The checks above use EXPECT, not ASSERT, so that a failed one still reaches this step.
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  fs::remove_all(own_folder);
}

TEST_F(WebImageTest, DownloadsAreCheckedBeforeAnythingIsWritten) {
  server_.route("GET", "/ok.png", picture("PNG!"));
  server_.route("GET", "/page", picture("<html>", "text/html; charset=utf-8"));
  // A default response carries no headers, which gives the case without a Content-Type.
  server_.route("GET", "/bare", ScriptedResponse{});
  server_.route("GET", "/gone", ScriptedResponse{.status = 404, .headers = {}, .body = "", .delay = {}, .fault = {}});
  const auto client = build_direct_download_client(std::chrono::seconds(5), app_.environment()).value();
  const fs::path dir = app_.data_dir() / "dl";
  fs::create_directories(dir);

  // On success the call returns the media type of the response, and the bytes are at the target
  // path.
  EXPECT_EQ(
      download_to_path(*client, server_.url("/ok.png"), dir / "x.png", true, MediaKind::image, velmora::test::kept()),
      "image/png");
  EXPECT_EQ(testing::read_file(dir / "x.png"), "PNG!");
  EXPECT_EQ(server_.requests().back().header("accept") ? *server_.requests().back().header("accept") : "",
            std::string(kMediaAccept));
  // The type is judged without its parameters in mind, but the message quotes the whole header,
  // charset included.
  EXPECT_EQ(download_to_path(*client, server_.url("/page"), dir / "y.png", true, MediaKind::image_or_video,
                             velmora::test::kept()),
            core::fail("download response is not the expected media type: text/html; charset=utf-8"));
  EXPECT_EQ(
      download_to_path(*client, server_.url("/bare"), dir / "y.png", true, MediaKind::video, velmora::test::kept()),
      core::fail("download response is missing Content-Type"));
  // This response has no Content-Type either, yet the error reports the status.
  EXPECT_EQ(download_to_path(*client, server_.url("/gone"), dir / "y.png", true, MediaKind::any, velmora::test::kept()),
            core::fail("下载失败，HTTP 状态码：404"));
  // The one file is `x.png`. The three failures all aimed at `y.png`, so neither that file nor a
  // partial download may be left.
  EXPECT_EQ(file_count(dir), 1u) << "no temporary file outlives a failure";
}

// The address has no extension, so only itemType and the Content-Type can decide. The same clip is
// saved as a video and then refused as an image.
TEST_F(WebImageTest, SavingAnItemsWebSourceDownloadsTheKindItNeeds) {
  server_.route("GET", "/clip", picture("MP4", "video/mp4"));
  const fs::path target = app_.data_dir() / "clip.mp4";
  auto saved = app_.call("save_item_source_as", {{"source", server_.url("/clip")}, {"dest", target.string()},
                                                 {"itemType", "video"}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_TRUE(saved.value.is_null());
  EXPECT_EQ(testing::read_file(target), "MP4");
  EXPECT_EQ(app_.call("save_item_source_as", {{"source", server_.url("/clip")}, {"dest", target.string()},
                                              {"itemType", "image"}})
                .error(),
            "download response is not the expected media type: video/mp4");
}

TEST_F(WebImageTest, CachesAWebImageOnceAndCorrectsItsExtension) {
  // The response type overrules the extension in the requested name: `x.png` served as image/webp
  // is stored with a name ending in `_x.webp`.
  server_.route("GET", "/pic", picture("WEBPDATA", "image/webp"));
  const auto first = cache({{"url", server_.url("/pic")}, {"name", "x.png"}});
  ASSERT_TRUE(first.ok) << first.error();
  const std::string path = first.value.get<std::string>();
  EXPECT_TRUE(path.ends_with("_x.webp")) << path;
  EXPECT_EQ(fs::path(path).parent_path(), default_dir());
  // Caching also writes the folder in use to the setting file, although no command has set one
  // here.
  EXPECT_EQ(testing::read_file(app_.data_dir() / "web_image_cache_dir.txt"), default_dir().string());

  // The second name is dropped: the answer is the first path, and the folder still holds one file.
  const auto second = cache({{"url", server_.url("/pic")}, {"name", "other"}});
  EXPECT_EQ(second.value, path) << "the same picture under another name is the file already stored";
  EXPECT_EQ(file_count(default_dir()), 1u);
}

TEST_F(WebImageTest, UnwrapsImageAddressesFromSearchPages) {
  server_.route("GET", "/real.jpg", picture("JPEG", "image/jpeg"));
  const std::string image = server_.url("/real.jpg");
  // Encoding twice turns `:` into `%3A` and then `%253A`. Decoding the query once therefore still
  // leaves `%3A`, and a further decoding is needed before the value reads as an address.
  const std::string twice = core::percent_encode(core::percent_encode(image, core::PercentEncodeSet::component),
                                                 core::PercentEncodeSet::component);
  // `/search` has no route, so the call can succeed only if the address inside imgurl is fetched
  // instead.
  const auto stored = cache({{"url", server_.url("/search?q=cat&imgurl=" + twice)}});
  ASSERT_TRUE(stored.ok) << stored.error();
  // Without a name argument the stored file gets this fixed name, and the extension follows the
  // response type.
  EXPECT_TRUE(stored.value.get<std::string>().ends_with("_网页图片.jpg")) << stored.value;
  EXPECT_EQ(server_.requests().back().path, "/real.jpg");

  // A src value that is no address is not unwrapped, so the given address itself is fetched.
  server_.route("GET", "/view", picture("IMG"));
  ASSERT_TRUE(cache({{"url", server_.url("/view?src=not-a-url")}}).ok);
  EXPECT_EQ(server_.requests().back().path, "/view");
}

TEST_F(WebImageTest, RefusesPagesAndUnknownSources) {
  server_.route("GET", "/page", picture("<html>", "text/html"));
  // A failure of the download carries the command's prefix, while the refusals of the address
  // below come back without it.
  EXPECT_EQ(cache({{"url", server_.url("/page")}}).error(),
            "缓存网页图片失败：download response is not the expected media type: text/html");
  EXPECT_EQ(file_count(default_dir()), 0u);
  EXPECT_EQ(cache({{"url", "ftp://127.0.0.1/x.png"}}).error(), "unsupported web image source: ftp://127.0.0.1/x.png");
  // An address of spaces counts as empty. The data URL after it is invalid because no comma
  // separates its header from a payload.
  EXPECT_EQ(cache({{"url", "  "}}).error(), "empty web image url");
  EXPECT_EQ(cache({{"url", "data:image/png;base64"}}).error(), "invalid data url");
}

TEST_F(WebImageTest, StoresDataUrlsOnce) {
  // The escape ends at `\x89` because `P` is not a hexadecimal digit.
  const std::string url = "data:image/png;base64," + core::base64_encode(core::byte_span("\x89PNGdata"));
  const auto first = cache({{"url", url}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_TRUE(first.value.get<std::string>().ends_with(".png"));
  // The name is no part of a picture's identity, so the same data under another name gives the
  // first path.
  EXPECT_EQ(cache({{"url", url}, {"name", "again"}}).value, first.value);
}

TEST_F(WebImageTest, ResolvesPinPagesThroughThePinInterface) {
  LoopbackHttpServer api;
  // With these two hosts replaced, pages on server_ count as pin pages and lookups go to `api`.
  // The lookup of `/pins/123/detail` asks `api` for `/pins/123`, and the picture address in that
  // answer leads back to server_.
  app_.environment().hosts.pin_site_domain = "127.0.0.1";
  app_.environment().hosts.pin_api_origin = api.origin();
  server_.route("GET", "/pin-image.jpg", picture("PIN", "image/jpeg"));
  // The raw strings leave a space on each side of the address, so the case also needs a padded
  // address to work.
  api.route("GET", "/pins/123", picture(R"({"pin":{"file":{"type":"image/jpeg","url":" )" + server_.url("/pin-image.jpg") + R"( "}}})",
                                        "application/json"));
  // This pin holds a video, so its lookup succeeds but yields no picture address.
  api.route("GET", "/pins/9", picture(R"({"pin":{"file":{"type":"video/mp4","url":"https://v.test/a.mp4"}}})",
                                      "application/json"));
  const std::string page = server_.url("/pins/123/detail");
  const auto stored = cache({{"url", page}});
  ASSERT_TRUE(stored.ok) << stored.error();
  // The first request to `api` is the lookup, and it must name the full page address as its
  // referer.
  const auto asked = api.requests().at(0);
  EXPECT_EQ(*asked.header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(*asked.header("referer"), page);
  EXPECT_EQ(cache({{"url", server_.url("/pins/9")}}).error(), "花瓣 pin 没有返回可用图片地址");
  // No route exists for this pin. The 404 in the message is the status of the lookup, not the
  // pin's number.
  EXPECT_EQ(cache({{"url", server_.url("/pins/404")}}).error(), "解析花瓣图片地址失败：HTTP 状态码 404");
}

TEST_F(WebImageTest, MediaRedirectsStopAtTheLimit) {
  LoopbackHttpServer secure(test::HttpServerOptions{.tls = true});
  // The chain runs from `/r0` to `/r5`, each redirecting to the next, and `/r6` serves the
  // picture. Starting at `/r1` takes five redirects, which is still allowed, and starting at `/r0`
  // takes six, which is one too many.
  for (int i = 0; i < 6; ++i) secure.route("GET", "/r" + std::to_string(i), test::redirect_to("/r" + std::to_string(i + 1)));
  secure.route("GET", "/r6", picture("END"));
  EXPECT_TRUE(cache({{"url", secure.url("/r1")}}).ok);
  const auto six = cache({{"url", secure.url("/r0")}});
  EXPECT_NE(six.error().find("media download exceeded the redirect limit"), std::string::npos) << six.error();
  EXPECT_EQ(six.error().find("127.0.0.1"), std::string::npos) << "no client text names the address";
}

TEST_F(WebImageTest, TheCachesCommandsChooseTheirFolder) {
  server_.route("GET", "/a.gif", picture("GIF", "image/gif"));
  const auto stored = app_.call("cache_web_image_to_dir", {{"url", server_.url("/a.gif")}, {"dir", "refs"}});
  ASSERT_TRUE(stored.ok) << stored.error();
  EXPECT_EQ(fs::path(stored.value.get<std::string>()).parent_path(), app_.data_dir() / "refs");
  // The folder given for one download also becomes the stored setting, so later reads of the
  // setting return `refs`.
  EXPECT_EQ(web_image_cache_dir(app_.data_dir(), velmora::test::kept()), app_.data_dir() / "refs");
  EXPECT_TRUE(app_.call("cache_web_image_to_dir", {{"url", server_.url("/a.gif")}})
                  .error()
                  .ends_with("command cache_web_image_to_dir missing required key dir"));
}

class MediaRoutes : public WebImageTest {
 protected:
  void use_proxy_setting(const std::string& url) {
    // ASSERT leaves only this helper, so a failure here is recorded but the calling test goes on.
    ASSERT_TRUE(app_.call("set_network_proxy", {{"proxy", url}}).ok);
  }
  test::LoopbackProxy proxy_;
};

TEST_F(MediaRoutes, GeneratedMediaGoesDirectFirst) {
  use_proxy_setting(proxy_.url());
  server_.route("GET", "/generated-images/g.png", picture("GEN"));
  ASSERT_TRUE(cache({{"url", server_.url("/generated-images/g.png")}}).ok);
  // An empty proxy log shows that the direct attempt was enough, although a proxy is set.
  EXPECT_TRUE(proxy_.log().empty());

  server_.route("GET", "/generated-images/bad.png", ScriptedResponse{.status = 500, .headers = {}, .body = "", .delay = {}, .fault = {}});
  const auto both = cache({{"url", server_.url("/generated-images/bad.png")}});
  // When the direct attempt fails the proxy is tried, and the error joins both reasons, direct
  // first. The single log entry below is that second attempt.
  EXPECT_EQ(both.error(), "缓存网页图片失败：直连下载失败：下载失败，HTTP 状态码：500；代理下载也失败：下载失败，HTTP 状态码：500");
  EXPECT_EQ(proxy_.log().size(), 1u);
}

TEST_F(MediaRoutes, ASetProxyThatFailsIsRetriedDirect) {
  // Nothing listens on the closed port, so the proxy attempt fails before the server sees it. The
  // one request counted below is the direct retry.
  use_proxy_setting("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()));
  server_.route("GET", "/p.png", picture("P"));
  const auto stored = cache({{"url", server_.url("/p.png")}});
  ASSERT_TRUE(stored.ok) << stored.error();
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(MediaRoutes, AnExplicitProxyIsNeverBypassed) {
  server_.route("GET", "/p.png", picture("P"));
  // Here the proxy comes with the call and not from the setting. The route would answer a direct
  // retry, so a count of 0 below shows that none was made.
  const auto failed = cache({{"url", server_.url("/p.png")},
                             {"proxy", "127.0.0.1:" + std::to_string(test::closed_loopback_port())}});
  EXPECT_TRUE(failed.error().starts_with("缓存网页图片失败：下载请求失败：error sending request: proxy connection failed"))
      << failed.error();
  EXPECT_EQ(failed.error().find("无代理直连重试"), std::string::npos);
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::net
