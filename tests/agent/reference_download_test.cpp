// One reference picture: the body checks, the format and size checks, and
// the store that keeps each picture once under the name of its content.
#include "agent/reference_download.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "reference_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::agent {
namespace {

using reference_test::picture_response;
using reference_test::png_picture;
using velmora::test::ScriptedResponse;
using velmora::test::TempDir;

// Builds a response by hand, so the body check can be tested without a server.
web_search::PublicResponse response_with(long status, std::string body,
                                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  web_search::PublicResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

// The limit counts the unpacked bytes: 64 pass and 65 are refused, plain or gzipped. The coding's
// name is read without regard to case, and a list of codings is refused even when gzip is among
// them. The stream cut to 12 bytes ends just after gzip's 10-byte header, so it starts well but
// cannot be unpacked.
TEST(ReferenceSource, StatusLimitAndCodingDecideTheBody) {
  constexpr std::size_t kLimit = 64;  // above a gzip stream's own 18 bytes
  const std::string exact(kLimit, 'a');
  struct Case {
    web_search::PublicResponse response;
    std::optional<std::string> body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {response_with(404, "x"), std::nullopt, "图片来源返回 HTTP 404 Not Found"},
      {response_with(199, "x"), std::nullopt, "图片来源返回 HTTP 199 <unknown status code>"},
      {response_with(200, exact), exact, ""},
      {response_with(200, exact + "b"), std::nullopt, "来源文件超过大小限制"},
      {response_with(200, reference_test::gzip(exact), {{"Content-Encoding", "GZIP"}}), exact, ""},
      {response_with(200, reference_test::gzip(exact + "b"), {{"Content-Encoding", "gzip"}}), std::nullopt, "来源文件超过大小限制"},
      {response_with(200, "not gzip", {{"Content-Encoding", "gzip"}}), std::nullopt, "无法解压来源文件"},
      {response_with(200, reference_test::gzip(exact).substr(0, 12), {{"Content-Encoding", "gzip"}}), std::nullopt, "无法解压来源文件"},
      {response_with(200, "plain", {{"Content-Encoding", "identity"}}), "plain", ""},
      {response_with(200, "plain", {{"Content-Encoding", "br"}}), std::nullopt, "来源文件使用了不支持的压缩格式"},
      {response_with(200, "plain", {{"Content-Encoding", "gzip, br"}}), std::nullopt, "来源文件使用了不支持的压缩格式"},
      // An unreadable value counts as none.
      {response_with(200, "plain", {{"Content-Encoding", "g\x01zip"}}), "plain", ""},
  };
  for (const auto& [response, body, error] : cases) {
    auto checked = check_reference_image_source(response, kLimit);
    // A case has either a body or an error: with a body the check must succeed, and the empty
    // error is not looked at.
    if (body) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, *body);
    } else {
      ASSERT_FALSE(checked) << response.body;
      EXPECT_EQ(checked.error(), error);
    }
  }
}

// One byte decides between the first two checks. In the third the zeros pack into a body far below
// the limit, so only the unpacked size can cause the refusal.
TEST(ReferenceSource, ThePictureLimitIsInclusive) {
  EXPECT_TRUE(check_reference_image_source(response_with(200, std::string(kReferenceImageBodyLimit, 'a')),
                                           kReferenceImageBodyLimit));
  EXPECT_EQ(check_reference_image_source(response_with(200, std::string(kReferenceImageBodyLimit + 1, 'a')),
                                         kReferenceImageBodyLimit)
                .error(),
            "来源文件超过大小限制");
  // A small stream that inflates past the limit is stopped there.
  EXPECT_EQ(check_reference_image_source(
                response_with(200, reference_test::gzip(std::string(kReferenceImageBodyLimit + 1, '\0')),
                              {{"Content-Encoding", "gzip"}}),
                kReferenceImageBodyLimit)
                .error(),
            "来源文件超过大小限制");
}

TEST(ReferenceFormat, SignaturesAreTriedInOrder) {
  using F = ReferenceImageFormat;
  // Strings with a zero byte in the signature are given a length, because a plain literal would
  // end at the first zero. The AVIF literal is split after \x1C because the "f" that follows is a
  // hex digit and would be read as part of the escape.
  const std::vector<std::pair<std::string, std::optional<F>>> cases = {
      {png_picture(2, 2), F::png},
      {"\xFF\xD8\xFF\xE0", F::jpeg},
      {"GIF87a..", F::gif},
      {"GIF89a..", F::gif},
      {"RIFF\x10\0\0\0WAVEfmt ", F::webp},
      {std::string("MM\0*", 4), F::tiff},
      {std::string("II*\0", 4), F::tiff},
      {"BM....", F::bmp},
      {std::string("\0\0\1\0", 4), F::ico},
      {"P6 2 2", F::pnm},
      {"P8", std::nullopt},
      {"qoif", F::qoi},
      {std::string("\0\0\0\x1C" "ftypavif", 12), F::avif},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {"<!doctype html>", std::nullopt},
  };
  for (const auto& [bytes, format] : cases) EXPECT_EQ(recognise_reference_image(bytes), format) << bytes;
}

class ReferenceDownload : public reference_test::ReferenceWebTest {
 protected:
  // The server belongs to web_, which comes from the base fixture; site_ only points to it.
  ReferenceDownload() : site_(&web_.site("img.velmora-test.com")) {}
  // Title and page address are the same for each download, so the cases differ only in the
  // picture's address.
  core::Result<ChatReferenceImage> download(std::string url) {
    return download_reference_image(environment(), {"t", std::move(url), "https://page.velmora-test.com/p"}, folder(),
                                    velmora::test::kept(), random_);
  }

  velmora::test::LoopbackHttpServer* site_;
};

// The refusals come from different stages: the address, the status, the signature, the supported
// formats, the decoding and the size. The cases whose address is refused need no route.
TEST_F(ReferenceDownload, OnlyRealPicturesOfUsableSizeAreKept) {
  site_->route("GET", "/svg.jpg", picture_response("<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"));
  site_->route("GET", "/page.png", picture_response("<!doctype html><p>hi</p>", "text/html"));
  site_->route("GET", "/bmp", picture_response("BM\x36\0\0\0\0\0\0\0", "image/bmp"));
  // The RIFF signature passes the format check as WebP, so this sound file is refused only later,
  // as a damaged picture.
  site_->route("GET", "/wav", picture_response(std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20), "audio/wav"));
  // Twelve bytes keep the whole 8-byte PNG signature, so the format is recognised and the decoding
  // fails.
  site_->route("GET", "/cut.png", picture_response(png_picture(40, 40).substr(0, 12)));
  // One short side is enough to refuse a picture: 31 is too small here, while the 32 by 32 picture
  // of the next test is kept.
  site_->route("GET", "/thin.png", picture_response(png_picture(31, 500)));
  site_->route("GET", "/gone.png", ScriptedResponse{404, {}, ""});
  // Not every 3xx status is followed: 305 is refused, while the 301 in the next test leads on to
  // its target.
  site_->route("GET", "/moved", ScriptedResponse{305, {}, ""});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://img.velmora-test.com/svg.jpg", "链接没有返回可识别的图片"},
      {"https://img.velmora-test.com/page.png", "链接没有返回可识别的图片"},
      {"https://img.velmora-test.com/bmp", "不支持的图片格式"},
      {"https://img.velmora-test.com/wav", "图片文件损坏"},
      {"https://img.velmora-test.com/cut.png", "图片文件损坏"},
      {"https://img.velmora-test.com/thin.png", "图片尺寸过小"},
      {"https://img.velmora-test.com/gone.png", "图片来源返回 HTTP 404 Not Found"},
      {"https://img.velmora-test.com/moved", "拒绝 HTTP 305 重定向"},
      {"https://img.velmora-test.com:8443/a.png", "只允许无凭据的 HTTP/HTTPS 网页及其标准端口"},
      {"http://upload.velmora-test.com/a.png", "无效的 Wikimedia 地址"},
  };
  for (const auto& [url, error] : cases) {
    auto image = download(url);
    ASSERT_FALSE(image) << url;
    EXPECT_EQ(image.error(), error) << url;
  }
  // A refused download leaves nothing in the folder, not even a partly written file.
  EXPECT_TRUE(reference_test::files_in(folder()).empty());
}

TEST_F(ReferenceDownload, APictureIsStoredOnceUnderItsContentName) {
  const std::string png = png_picture(32, 32);
  // The name and the content type both say JPEG, but the bytes are PNG, and the stored name
  // follows the bytes.
  site_->route("GET", "/a.jpg", picture_response(png, "image/jpeg"));
  // The target is relative and resolves against the same host.
  site_->route("GET", "/old", velmora::test::redirect_to("/b.png", 301));
  site_->route("GET", "/b.png", picture_response(png));
  upload_->route("GET", "/c.png", picture_response(png));

  auto first = download("https://img.velmora-test.com/a.jpg");
  ASSERT_TRUE(first) << first.error();
  const std::filesystem::path expected = stored(png);
  EXPECT_EQ(*first, (ChatReferenceImage{"t", "https://img.velmora-test.com/a.jpg", "https://page.velmora-test.com/p",
                                        expected.string()}));
  EXPECT_EQ(velmora::test::read_file_text(expected), png);

  auto moved = download("https://img.velmora-test.com/old");
  ASSERT_TRUE(moved) << moved.error();
  // The record carries the address the picture finally came from, not the one that was asked for.
  EXPECT_EQ(moved->imageUrl, "https://img.velmora-test.com/b.png");
  EXPECT_EQ(moved->path, expected.string());

  auto upload = download("https://upload.velmora-test.com/c.png");
  ASSERT_TRUE(upload) << upload.error();
  EXPECT_EQ(upload->imageUrl, "https://upload.velmora-test.com/c.png");
  EXPECT_EQ(upload->path, expected.string());
  // Three downloads from two hosts end in one file, with no second copy and no temporary file
  // beside it.
  EXPECT_EQ(reference_test::files_in(folder()), std::vector{expected});
}

// The name stands for the content, so a file already there is taken as the same picture: the
// second call succeeds with the same path, and its different bytes are not written.
TEST(ReferenceStore, AStoredFileIsNeverRewritten) {
  TempDir dir;
  core::SeededRandom random(37);
  // Neither "nested" nor "refs" exists yet; the store makes both.
  auto first = store_reference_image(dir / "nested" / "refs", velmora::test::kept(), "same.png", "first", random);
  ASSERT_TRUE(first) << first.error();
  auto second = store_reference_image(dir / "nested" / "refs", velmora::test::kept(), "same.png", "second", random);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(velmora::test::read_file_text(*first), "first");
  EXPECT_EQ(reference_test::files_in(dir / "nested" / "refs"), std::vector{*first});
  // A folder that cannot be made is the system's error, and nothing is left.
  std::ofstream(dir / "blocker") << "x";
  // "blocker" is a regular file, so no folder can be made below it. The message is the system's
  // own, so the test asks only that there is one.
  auto blocked = store_reference_image(dir / "blocker" / "refs", velmora::test::kept(), "a.png", "x", random);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
}

}  // namespace
}  // namespace velmora::agent
