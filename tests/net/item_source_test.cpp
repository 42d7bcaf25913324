// save_item_source_as: each kind of source, what a web source asks of the
// downloader, and the command through the dispatcher (its downloads against a
// loopback server are in web_image_test.cpp).
#include "net/item_source.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "net_app_fixture.hpp"
#include "net_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::net {
namespace {

std::string png_data_url(std::string_view body) {
  return "data:image/png;base64," + core::base64_encode(core::byte_span(body));
}

TEST(SaveItemSourceAs, WritesEachKindOfSource) {
  testing::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  testing::write_file(dir / "local.bin", "local bytes");
  std::filesystem::create_directories(dir / "a-folder");
  std::vector<MediaDownload> downloads;
  const Downloader download = [&](const MediaDownload& request) -> DownloadResult {
    downloads.push_back(request);
    return std::nullopt;
  };
  struct Case {
    SaveItemSourceRequest request;
    std::optional<std::string> written;  // the dest's content, or none for an error
    std::string error;
  } cases[] = {
      {{"ignored", "t1", "abc", "text"}, "abc", ""},
      {{"ignored", "t2", std::nullopt, "text"}, "", ""},
      {{"   ", "t3", "fallback", std::nullopt}, "fallback", ""},
      {{"  ", "t4", std::nullopt, std::nullopt}, std::nullopt, "empty source"},
      {{"  " + png_data_url("decoded") + "  ", "t5", std::nullopt, "image"}, "decoded", ""},
      {{"file://" + (dir / "local.bin").string(), "t6", std::nullopt, std::nullopt}, "local bytes", ""},
      {{"HTTP://example.test/a.png", "t7", std::nullopt, std::nullopt}, std::nullopt,
       "unsupported source: HTTP://example.test/a.png"},
      {{(dir / "a-folder").string(), "t8", std::nullopt, std::nullopt}, std::nullopt,
       "unsupported source: " + (dir / "a-folder").string()},
      {{"data:x,QUJ", "t9", std::nullopt, std::nullopt}, std::nullopt, "Invalid padding"},
  };
  for (auto& [request, written, error] : cases) {
    request.dest = (dir / request.dest).string();
    auto saved = save_item_source_as(request, download, velmora::test::kept());
    if (written) {
      ASSERT_TRUE(saved) << request.dest << ": " << saved.error();
      EXPECT_EQ(testing::read_file(request.dest), *written);
    } else {
      EXPECT_EQ(saved.error(), error);
    }
  }
  EXPECT_TRUE(downloads.empty());

  ASSERT_TRUE(save_item_source_as({" https://example.test/v.mp4 ", "dl", std::nullopt, "video"}, download,
                                  velmora::test::kept()));
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].url, "https://example.test/v.mp4");
  EXPECT_EQ(downloads[0].destination, "dl");
  EXPECT_EQ(downloads[0].kind, MediaKind::video);
  EXPECT_EQ(downloads[0].timeout, std::chrono::seconds(90));
  EXPECT_FALSE(downloads[0].rename_only);
  EXPECT_EQ(save_item_source_as({"http://example.test/a", "dl", std::nullopt, std::nullopt}, {}, velmora::test::kept())
                .error(),
            kDownloadUnavailableText);

  // The kind follows the item type, and a failed download fails the save.
  const Downloader refuse = [&](const MediaDownload& request) -> DownloadResult {
    downloads.push_back(request);
    return core::fail("refused");
  };
  EXPECT_EQ(save_item_source_as({"http://example.test/a", "dl", std::nullopt, "image"}, refuse, velmora::test::kept())
                .error(),
            "refused");
  EXPECT_EQ(
      save_item_source_as({"http://example.test/b", "dl", std::nullopt, "note"}, refuse, velmora::test::kept()).error(),
      "refused");
  ASSERT_EQ(downloads.size(), 3u);
  EXPECT_EQ(downloads[1].kind, MediaKind::image);
  EXPECT_EQ(downloads[2].kind, MediaKind::image_or_video);
  EXPECT_EQ(downloads[2].proxy, std::nullopt);
}

TEST(SaveItemSourceAsCommand, WritesADataUrlAndAnswersNull) {
  testing::NetApp app;
  const auto dest = app.data_dir() / "saved.png";
  auto saved = app.call("save_item_source_as", {{"source", png_data_url("picture bytes")}, {"dest", dest.string()}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_TRUE(saved.value.is_null());
  EXPECT_EQ(testing::read_file(dest), "picture bytes");
  EXPECT_NE(app.call("save_item_source_as", {{"dest", dest.string()}}).error().find("missing required key source"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::net
