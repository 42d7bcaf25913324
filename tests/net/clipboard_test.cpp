// The clipboard image writer and the copy_image command's sources.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "net/clipboard_copy.hpp"
#include "platform/system_services.hpp"
#include "net_app_fixture.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The pixel vector must hold width * height * 4 bytes, red first and top row first. The 4 is the
// channel count, so alpha is part of the input even though the DIB has no room for it.
imaging::Picture rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  return imaging::Picture{width, height, 4, std::move(pixels)};
}

// Widening width to size_t before the product keeps it from wrapping in 32 bits. Alpha is 200 as
// well, so these pixels are partly transparent.
imaging::Picture filled(std::uint32_t width, std::uint32_t height) {
  return rgba(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200));
}

// The in-process clipboard is shared by the tests, and some of them end with refusals still set.
// Resetting on both sides of each test keeps those settings out of the next one.
class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() { platform::in_process_clipboard().reset(); }
  ~ClipboardTest() override { platform::in_process_clipboard().reset(); }
  platform::InProcessClipboard& clipboard() { return platform::in_process_clipboard(); }
  // Keeps eight attempts and 20 ms pauses, but the wait callback just adds the pause to waited_,
  // so nothing sleeps. The callback captures the fixture, so the policy must not outlive the test.
  ClipboardOpenPolicy no_wait() {
    return ClipboardOpenPolicy{.attempts = 8, .pause = std::chrono::milliseconds(20),
                               .wait = [this](std::chrono::milliseconds pause) { waited_ += pause; }};
  }
  std::chrono::milliseconds waited_{0};
};

TEST_F(ClipboardTest, PacksOneRedPixel) {
  const auto dib = packed_dib(rgba(1, 1, {255, 0, 0, 255})).value();
  // 40 header bytes plus one row: 3 bytes of pixel padded to a multiple of 4.
  ASSERT_EQ(dib.size(), 44u);
  // Little-endian fields: header size 40, width 1, height 1, one plane, 24 bits per pixel, no
  // compression, 4 bytes of image data. The positive height is what declares the rows bottom-up.
  const Bytes header = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(Bytes(dib.begin(), dib.begin() + 24), header);
  EXPECT_EQ(Bytes(dib.begin() + 24, dib.begin() + 40), Bytes(16, 0));
  // Red comes out last because a DIB stores blue, green, red; the final 0 is padding.
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()), (Bytes{0, 0, 255, 0}));
}

TEST_F(ClipboardTest, StoresRowsBottomUpPaddedAndFlattenedOntoWhite) {
  // Three pixels wide: 9 bytes of pixels and 3 of padding per row.
  const auto dib = packed_dib(rgba(3, 2, {
                                             1, 2, 3, 255, 0, 0, 0, 0, 100, 100, 100, 128,  // top row
                                             9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255,      // bottom row
                                         }))
                       .value();
  ASSERT_EQ(dib.size(), 40u + 24u);
  // The bottom row of the input comes first, with each 9, 8, 7 turned round to 7, 8, 9.
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 52), (Bytes{7, 8, 9, 7, 8, 9, 7, 8, 9, 0, 0, 0}));
  // 128 parts of grey 100 and 127 parts of white; the added 127 rounds to nearest. That is (12800
  // + 32385 + 127) / 255 = 177.
  const std::uint8_t blended = static_cast<std::uint8_t>((100 * 128 + 127 * 255 + 127) / 255);
  // The middle pixel was 0, 0, 0 with alpha 0: its stored colour counts for nothing and white
  // shows through.
  EXPECT_EQ(Bytes(dib.begin() + 52, dib.end()), (Bytes{3, 2, 1, 255, 255, 255, blended, blended, blended, 0, 0, 0}));
}

TEST_F(ClipboardTest, RefusesEmptyImagesBeforeTouchingTheClipboard) {
  // With the clipboard held, a writer that opened it first would wait and report the open failure
  // instead. The zero wait below confirms that the size check came first.
  clipboard().hold_open(true);
  EXPECT_EQ(write_image_to_clipboard(rgba(0, 5, {}), clipboard(), no_wait()), core::fail("empty image"));
  EXPECT_EQ(waited_.count(), 0);
}

TEST_F(ClipboardTest, OffersTheFormatsBySize) {
  ASSERT_TRUE(write_image_to_clipboard(filled(1000, 1000), clipboard(), no_wait()));
  EXPECT_EQ(clipboard().formats(), (std::vector<std::string>{"CF_BITMAP", "CF_DIB", "PNG"}));
  const Bytes png = *clipboard().get("PNG");
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));

  // Over a megapixel PNG is still offered, to the bitmap's limit.
  ASSERT_TRUE(write_image_to_clipboard(filled(1001, 1000), clipboard(), no_wait()));
  EXPECT_EQ(clipboard().formats(), (std::vector<std::string>{"CF_BITMAP", "CF_DIB", "PNG"}));
  // 4000 * 2001 is 8,004,000 pixels, past the limit for both CF_BITMAP and PNG, so the DIB goes
  // alone. The earlier formats must also be gone, since each write replaces the contents.
  ASSERT_TRUE(write_image_to_clipboard(filled(4000, 2001), clipboard(), no_wait()));
  EXPECT_EQ(clipboard().formats(), (std::vector<std::string>{"CF_DIB"}));
}

TEST_F(ClipboardTest, GivesUpAfterEightAttemptsWhileAnotherProgramHoldsIt) {
  clipboard().hold_open(true);
  EXPECT_EQ(write_image_to_clipboard(filled(2, 2), clipboard(), no_wait()), core::fail("OpenClipboard failed"));
  // 8 * 20 ms: the pause follows the last failed attempt too, otherwise the sum would be 140 ms.
  EXPECT_EQ(waited_, std::chrono::milliseconds(160));
  // The hold has to go first, or the writer would fail at opening and never reach the emptying
  // step.
  clipboard().hold_open(false);
  clipboard().refuse_empty(true);
  EXPECT_EQ(write_image_to_clipboard(filled(2, 2), clipboard(), no_wait()), core::fail("EmptyClipboard failed"));
  // Opening works here only if the failed write released the clipboard. The test then owns the
  // open clipboard and must close it.
  EXPECT_TRUE(clipboard().open()) << "the writer closed the clipboard again";
  clipboard().close();
}

TEST_F(ClipboardTest, SucceedsWhenOneStandardFormatIsTaken) {
  clipboard().refuse("CF_BITMAP");
  EXPECT_TRUE(write_image_to_clipboard(filled(2, 2), clipboard(), no_wait()));
  // PNG is not refused, yet the write fails: PNG alone does not make up for the two standard
  // formats.
  clipboard().refuse("CF_DIB");
  EXPECT_EQ(write_image_to_clipboard(filled(2, 2), clipboard(), no_wait()),
            core::fail("standard bitmap clipboard formats failed"));
}

// Runs the command through a whole application. The clipboard is handed over as a shared pointer
// with an empty owner, so the application never deletes the shared fake. The base fixture is built
// first and destroyed last, so the clipboard is reset after app_ is gone.
class CopyImageTest : public ClipboardTest {
 protected:
  // The command writes to the application's clipboard: here the in-process fake.
  CopyImageTest() { app_.handle().services().set_clipboard({std::shared_ptr<void>(), &clipboard()}); }
  // A blue pixel with alpha 0, so a copy that ignored alpha would show blue where the test expects
  // white.
  std::string png_bytes() { return core::string_from_bytes(imaging::encode_png(rgba(1, 1, {0, 0, 255, 0})).value()); }
  testing::NetApp app_;
};

TEST_F(CopyImageTest, CopiesFromEverySource) {
  const std::string png = png_bytes();
  ASSERT_TRUE(app_.call("copy_image", {{"dataUrl", "data:image/jpeg;base64," + core::base64_encode(core::byte_span(png))}}).ok)
      << "the bytes decide the format, not the header";
  const Bytes dib = *clipboard().get("CF_DIB");
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()), (Bytes{255, 255, 255, 0})) << "transparent becomes white";

  const auto file = app_.data_dir() / "pic.png";
  testing::write_file(file, png);
  // Without the reset, the DIB from the previous source would satisfy the check below.
  clipboard().reset();
  EXPECT_TRUE(app_.call("copy_image", {{"dataUrl", "file://" + file.string()}}).ok);
  EXPECT_TRUE(clipboard().get("CF_DIB"));
  EXPECT_TRUE(app_.call("copy_image", {{"dataUrl", " " + file.string() + " "}}).ok);

  test::LoopbackHttpServer server;
  server.route("GET", "/p.png", test::ScriptedResponse{.status = 200, .headers = {}, .body = png, .delay = {}, .fault = {}});
  clipboard().reset();
  EXPECT_TRUE(app_.call("copy_image", {{"dataUrl", server.url("/p.png")}}).ok);
  EXPECT_TRUE(clipboard().get("CF_DIB"));
}

TEST_F(CopyImageTest, NamesWhatItCannotCopy) {
  EXPECT_EQ(app_.call("copy_image", {{"dataUrl", "   "}}).error(), "empty image source");
  // There is no comma to part the header from the data.
  EXPECT_EQ(app_.call("copy_image", {{"dataUrl", "data:image/pngAAAA"}}).error(), "invalid data url");
  // The scheme is matched by case, so an upper-case DATA: falls through to the unsupported
  // sources, and the error repeats the source as given.
  EXPECT_EQ(app_.call("copy_image", {{"dataUrl", "DATA:IMAGE/png;base64,AAAA"}}).error(),
            "unsupported image source: DATA:IMAGE/png;base64,AAAA");
  // A file that does not exist is reported as an unsupported source, not as a read error.
  EXPECT_EQ(app_.call("copy_image", {{"dataUrl", "file:///no/such/picture.png"}}).error(),
            "unsupported image source: file:///no/such/picture.png");
  EXPECT_EQ(app_.call("copy_image", {{"dataUrl", "ftp://127.0.0.1/a.png"}}).error(),
            "unsupported image source: ftp://127.0.0.1/a.png");

  test::LoopbackHttpServer server;
  server.route("GET", "/error", test::ScriptedResponse{.status = 500, .headers = {}, .body = "<html>oops</html>", .delay = {}, .fault = {}});
  // The status is not checked by the command: the HTML body goes on to the image decoder, and the
  // failure comes from there.
  const auto page = app_.call("copy_image", {{"dataUrl", server.url("/error")}});
  EXPECT_FALSE(page.ok);
  EXPECT_EQ(page.error().find("500"), std::string::npos) << "an error page fails in the decoder: " << page.error();
}

}  // namespace
}  // namespace velmora::net
