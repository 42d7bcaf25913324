// Decks and SVG documents through chat_create_file with the real deck builder
// and SVG check, and the chat-file picture normaliser feeding the deck
// builder's image checks.
#include "chat_files/presentation_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "chat_files/create_file_fixture.hpp"
#include "chat_files/image_sources.hpp"
#include "imaging/image_codec.hpp"
#include "presentation/image_checks.hpp"
#include "support/process_tree.hpp"

namespace velmora::chat_files {
namespace {

using core::Json;

// Creates decks and SVG files through chat_create_file and inspects what lands on disk, then runs
// pictures through the normaliser and hands the results to the deck builder's own image check. The
// fixture tests share one app, one output folder and one unpack folder, so file counts add up
// within a test. Refusals are checked twice over: by their exact text and by the folder gaining no
// file.
bool has_part(const std::vector<std::string>& parts, std::string_view name) {
  return std::ranges::find(parts, name) != parts.end();
}

class PresentationFileTest : public CreateFileTest {
 protected:
  // The deck title is fixed and differs from the requested file name, so a test can tell which of
  // the two names the file.
  Json deck(Json slides) {
    Json args = request("pptx", "", "deck");
    args["request"]["presentation"] = {{"title", "Quarterly review"}, {"slides", std::move(slides)}};
    return args;
  }
};

TEST_F(PresentationFileTest, OneSlideDeckIsAPackageWithItsSlideCount) {
  const Json file = created(deck(Json::array({{{"title", "Results"}, {"bullets", Json::array({"Up 4%", "On time"})}}})));
  EXPECT_EQ(file.at("name"), "deck.pptx");
  EXPECT_EQ(file.at("slideCount"), 1);
  // The package has to be unpacked here first, because the slide text below is read from the
  // unpacked folder.
  const auto parts = check_package(file.at("path").get<std::string>(), unpacked_.path());
  EXPECT_TRUE(has_part(parts, "ppt/slides/slide1.xml"));
  EXPECT_FALSE(has_part(parts, "ppt/slides/slide2.xml"));
  EXPECT_NE(test::read_file_text(unpacked_ / "ppt/slides/slide1.xml").find("Up 4%"), std::string::npos);
}

TEST_F(PresentationFileTest, SlidePictureComesFromTheConversation) {
  // The picture must be attached before the deck is created, since the slide refers to it by this
  // id.
  attach_image("pic", 2400, 1200);
  const Json file = created(deck(Json::array({{{"title", "Product"}, {"layout", "image-right"}, {"imageAttachmentId", "pic"}}})));
  EXPECT_EQ(file.at("slideCount"), 1);
  const auto parts = check_package(file.at("path").get<std::string>(), unpacked_.path());
  EXPECT_TRUE(has_part(parts, "ppt/media/image1.png"));  // the attachment is an RGBA PNG

  // A picture of another conversation, or none at all, is the loader's refusal.
  EXPECT_EQ(app_.call_error("chat_create_file",
                            deck(Json::array({{{"title", "P"}, {"layout", "image-right"}, {"imageAttachmentId", "gone"}}}))),
            "找不到当前会话中的 PPT 图片附件 gone，请重新附图，不会读取其他会话的素材");
  // The one file is the deck made above; the refused call added nothing.
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(PresentationFileTest, InvalidDeckGivesTheBuildersTextAndNoFile) {
  // One slide has a title of only a space, the other an unknown layout. Both errors give the
  // slide's number counting from 1.
  const struct {
    Json slides;
    std::string error;
  } cases[] = {
      {Json::array({{{"title", " "}}}), "Slide 1 title must not be blank"},
      {Json::array({{{"title", "T"}, {"layout", "mosaic"}}}),
       "Slide 1: layout must be cover, section, content, two-column, image-left, image-right, statement, "
       "insight, metrics, process, comparison, grid or canvas"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_.call_error("chat_create_file", deck(c.slides)), c.error);
  }
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(PresentationFileTest, SvgIsWrittenByteForByteOrRefusedByTheValidator) {
  // The XML declaration, the line break and the final newline are there so that parsing and
  // writing the SVG again would show up in the byte comparison.
  const std::string document =
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
      "<rect x=\"1\" y=\"1\" width=\"8\" height=\"8\" fill=\"#336699\"/></svg>\n";
  const Json file = created(request("svg", document));
  EXPECT_EQ(file.at("mimeType"), "image/svg+xml");
  EXPECT_EQ(test::read_file_text(file.at("path").get<std::string>()), document);

  const std::string refusal =
      app_.call_error("chat_create_file", request("svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><script/></svg>"));
  EXPECT_EQ(refusal, "SVG 不支持标签 script；支持静态路径、文字、渐变、遮罩及有界滤镜，禁止脚本、位图或外部资源；请保留设计并修正该元素");
  EXPECT_EQ(files_in_folder(), 1u);
}

std::filesystem::path write_bytes(const test::TempDir& dir, std::string_view name, const std::vector<std::uint8_t>& bytes) {
  const auto path = dir / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anyone opens the returned path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Colours follow the position and wrap every 256 pixels because of the casts to 8 bits; alpha is
// the same for the whole picture.
imaging::Picture gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha) {
  imaging::Picture picture{.width = width, .height = height, .channels = 4, .pixels = {}};
  // Widening the width first makes the whole product std::size_t arithmetic instead of 32-bit.
  picture.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, alpha});
  return picture;
}

// Joins the two steps under test, loading the file and turning it into the builder's image type. A
// failed load comes back as this function's error, which the refusal test reads.
core::Result<presentation::TrustedImage> normalize(const std::filesystem::path& path) {
  auto loaded = normalize_picture_file(path.string(), velmora::test::kept());
  VELMORA_TRY(loaded);
  return trusted_image_of(*loaded);
}

TEST(PresentationImageNormalize, LargePicturesShrinkAndKeepAlphaAsPng) {
  test::TempDir dir;
  // Copies three of every four bytes, dropping alpha, so that the PNG written from it has no alpha
  // channel.
  const auto opaque_rgb = [] {
    auto rgba = gradient(2400, 1800, 255);
    imaging::Picture rgb{.width = rgba.width, .height = rgba.height, .channels = 3, .pixels = {}};
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4)
      rgb.pixels.insert(rgb.pixels.end(), rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                        rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    return rgb;
  }();
  auto opaque = normalize(write_bytes(dir, "photo.png", *imaging::encode_png(opaque_rgb)));
  ASSERT_TRUE(opaque) << opaque.error();
  // An opaque picture comes out as JPEG. 2400x1800 is scaled by 0.8 to 1920x1440, which keeps the
  // 4:3 shape.
  EXPECT_EQ(opaque->format, "jpg");
  EXPECT_EQ(opaque->width, 1920u);
  EXPECT_EQ(opaque->height, 1440u);
  EXPECT_EQ(presentation::check_trusted_image(*opaque).value_or("refused"), "jpg");  // the builder accepts what we made

  // Alpha 128 has to survive and JPEG cannot hold it, so this one stays PNG. At 300 pixels wide it
  // is also small enough not to be scaled.
  auto translucent = normalize(write_bytes(dir, "logo.png", *imaging::encode_png(gradient(300, 200, 128))));
  ASSERT_TRUE(translucent) << translucent.error();
  EXPECT_EQ(translucent->format, "png");
  EXPECT_EQ(translucent->width, 300u);
  EXPECT_EQ(presentation::check_trusted_image(*translucent).value_or("refused"), "png");
}

TEST(PresentationImageNormalize, RefusesWhatIsNotAPicture) {
  test::TempDir dir;
  // Sixteen bytes of plain text under a .png name: the content decides, not the extension.
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'};
  EXPECT_EQ(normalize(write_bytes(dir, "notes.png", text)).error(), "PPT 图片内容不是有效的 PNG/JPG/WebP 等栅格图片");
}

}  // namespace
}  // namespace velmora::chat_files
