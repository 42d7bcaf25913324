// Vision pictures: pass-through, the recompression ladder, the cache and the
// shrinking of inline request pictures.
#include "agent/vision_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "agent/request_size.hpp"
#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "imaging/image_codec.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::agent {
namespace {

using core::Json;

// Builds the test pictures as RGBA pixels: flat grey by default, or noise that hardly compresses
// when a test needs a large PNG. The generator has a fixed seed, so equal arguments give equal
// bytes, which the pass-through and cache checks rely on. Width and height must be at least 1,
// since the first pixel is written without a check.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255, bool noise = false) {
  // Widening the width first keeps the product out of 32-bit arithmetic.
  imaging::Picture picture{width, height, 4, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 128)};
  std::mt19937 random(7);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    if (noise) picture.pixels[i] = static_cast<std::uint8_t>(random());
    // Every fourth byte is an alpha value and is reset to opaque, so noise touches the colours
    // only.
    if (i % 4 == 3) picture.pixels[i] = 255;
  }
  // Only the first pixel takes the given alpha; one such pixel is enough to decide the output
  // format in the tests below.
  picture.pixels[3] = alpha;
  return imaging::encode_png(picture).value();
}

// A small PNG comes back byte for byte, with its type spelled as it was given.
TEST(ReadChatVisionImage, SmallCommonPicturesPassAndOthersAreReencoded) {
  const auto small = png_of(40, 30);
  auto passed = read_chat_vision_image(small, "image/Png");
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(passed->bytes, small);
  EXPECT_EQ(passed->mimeType, "image/Png");
  EXPECT_EQ(passed->width, 40u);

  // At 1601 pixels the width is cut to 1600, and the height of 10 scales to 9.99 and must round
  // back to 10. An alpha of 249 keeps the picture a PNG, while 250 already counts as opaque and
  // allows JPEG. In the last row the declared type alone forces the new encoding, as the bytes are
  // the same small PNG that passed above.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* mime;
    const char* prepared;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {png_of(1601, 10), "image/png", "image/jpeg", 1600, 10},
      {png_of(1601, 10, 249), "image/png", "image/png", 1600, 10},
      {png_of(1601, 10, 250), "image/png", "image/jpeg", 1600, 10},
      {small, "image/gif", "image/jpeg", 40, 30},
  };
  for (const auto& c : cases) {
    auto prepared = read_chat_vision_image(c.bytes, c.mime);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->mimeType, c.prepared) << c.mime << " " << c.width;
    EXPECT_EQ(prepared->width, c.width);
    EXPECT_EQ(prepared->height, c.height);
    // Decoding the result shows that the reported width is that of the actual bytes.
    EXPECT_EQ(imaging::decode_image(prepared->bytes).value().width, c.width);
  }
  const std::vector<std::uint8_t> garbage{'n', 'o', 'p', 'e'};
  EXPECT_TRUE(read_chat_vision_image(garbage, "image/png").error().starts_with("Chat Vision 图片读取失败："));
}

TEST(PrepareChatVisionImage, CachesByContentAndRefusesBadSources) {
  velmora::test::TempDir data;
  const auto file = data.path() / "in.png";
  const auto bytes = png_of(20, 20);
  // The stream is a temporary, so the file is flushed and closed before the next statement reads
  // it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Real time is used so that it agrees with the file times set further down.
  const std::int64_t now = core::system_clock().now_unix_millis();
  core::SeededRandom seeded(11);

  // The blanks around the path must be trimmed before the file is looked up.
  auto first = prepare_chat_vision_image_file(data.path(), now, "  " + file.string() + " ", false,
                                              velmora::test::kept(), seeded);
  ASSERT_TRUE(first) << first.error();
  const std::string path = (*first)["path"].get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), data.path() / "chat-vision-cache");
  EXPECT_EQ(std::filesystem::path(path).filename().string(), vision_cache_file_name(bytes, "image/png"));
  // A 20 by 20 PNG needs no new encoding, so the cached copy has the length of the source.
  EXPECT_EQ((*first)["byteLength"], bytes.size());
  EXPECT_EQ((*first)["mimeType"], "image/png");
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());

  // The same picture as a data URL lands on the same file; a day-old stray goes.
  const auto stray = data.path() / "chat-vision-cache" / "old.png";
  std::ofstream(stray) << "x";
  // The time is set back after the write, because writing would stamp the file with the present
  // again.
  std::filesystem::last_write_time(stray, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
  auto again = prepare_chat_vision_image_file(data.path(), now, "data:image/png;base64," + core::base64_encode(bytes),
                                              false, velmora::test::kept(), seeded);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["path"], path);
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_TRUE(vision_cache_file_name(bytes, "image/JPEG").ends_with(".jpg"));
  // The name is "vision-", 24 characters that depend on the picture, and the extension: 7 + 24 + 4
  // = 35 for a PNG.
  EXPECT_EQ(vision_cache_file_name(bytes, "image/png").size(), std::string("vision-.png").size() + 24);

  EXPECT_EQ(prepare_chat_vision_image_file(data.path(), now, "   ", false, velmora::test::kept(), seeded).error(),
            "Chat Vision 图片路径为空");
  // A directory exists but is no picture file, so it gets the same answer as a missing one.
  EXPECT_EQ(prepare_chat_vision_image_file(data.path(), now, data.path().string(), false, velmora::test::kept(), seeded)
                .error(),
            "Chat Vision 本地图片不存在");
  EXPECT_FALSE(prepare_chat_vision_image_file(data.path(), now, file.string(), true, velmora::test::kept(),
                                              seeded));  // PNG bytes are no SVG
}

// The noise leaves about 1300 * 1300 * 3 = 5,070,000 bytes of colour that PNG can hardly shrink.
TEST(PrepareChatRequestImages, ShrinksOnlyOversizedInlinePictures) {
  const auto big = png_of(1300, 1300, 255, true);
  const std::string big_url = "data:image/png;base64," + core::base64_encode(big);
  // Guards the premise: if the limit grew past this picture, the checks below would no longer test
  // any shrinking.
  ASSERT_GT(data_url_decoded_size(big_url), kLargestInlineImageBytes);
  const Json small_part = {{"type", "image_url"}, {"image_url", {{"url", "data:text/plain;base64,AAAA"}}}};
  AgentOpenAiChatRequest request;
  request.requestId = "r";
  request.messages = {Json{{"role", "user"},
                           {"content", Json::array({{{"type", "image_url"}, {"image_url", {{"url", big_url}}}}, small_part})}}};
  auto prepared = prepare_chat_request_images(request);
  ASSERT_TRUE(prepared) << prepared.error();
  const Json& content = prepared->messages.at(0)["content"];
  const std::string url = content[0]["image_url"]["url"].get<std::string>();
  EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  EXPECT_LE(data_url_decoded_size(url), kLargestInlineImageBytes);
  // The part that is no oversized picture must come back unchanged and in its old place.
  EXPECT_EQ(content[1], small_part);
}

}  // namespace
}  // namespace velmora::agent
