// The screen-capture commands: rectangles of the live screen relative to a
// window, in desktop coordinates or in a page's CSS pixels; the whole screen
// as a JPEG; and crops of image files.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "capture_fixture.hpp"
#include "core/base64.hpp"
#include "core/random.hpp"
#include "imaging/png_writer.hpp"
#include "shell/desktop.hpp"
#include "storage/result_directories.hpp"
#include "support/process_tree.hpp"

namespace velmora::capture::testing {
namespace {

// Arguments for the area commands, which carry no viewport. The selection commands get one in
// addition, and it sets their scale.
core::Json area(double x, double y, double width, double height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The check is not fatal, because the function must return something. After a failure the caller
// goes on with an empty path and the error text is already reported.
std::filesystem::path path_of(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.error();
  return answer.ok ? std::filesystem::path(answer.value.get<std::string>()) : std::filesystem::path();
}

void write_png(const std::filesystem::path& path, const platform::RgbaImage& image) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const auto png = imaging::encode_png_rgba(image);
  // The stream is closed on return, so the bytes are on disk before a command opens the file.
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

class ScaledCaptureTest : public CaptureTest {
 protected:
  // One display of 1920 by 1080 at a scale factor of 1.5.
  ScaledCaptureTest() : CaptureTest("1920x1080@1.5") {}
};

TEST_F(ScaledCaptureTest, AnAbsoluteAreaIsScaledToDesktopPixelsAfterTheWindowLeft) {
  // With the factor 1.5 the corner lands at 150, 150 and the width 200.3 becomes 300.45, captured
  // as 300 pixels. The height 0.1 becomes 0.15 and is raised to 1, so a thin selection still gives
  // a picture.
  const Answer shot = call_driven("capture_screen_area_absolute_to_file", area(100, 100, 200.3, 0.1));
  const auto picture = read_picture(path_of(shot));
  EXPECT_EQ(picture.width, 300u);
  EXPECT_EQ(picture.height, 1u);
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(0, 150, 150));
  EXPECT_EQ(event_names(), std::vector<std::string>{"snip-area-captured"});
  EXPECT_TRUE(events()[0].payload.is_null());
  EXPECT_FALSE(state("main").visible);
  // The window is parked far off the desktop in logical units, which the scale turns into -48000
  // physical pixels each way.
  EXPECT_EQ(state("main").position, shell::to_physical(shell::LogicalPosition{-32000, -32000}, 1.5));
  // Hiding is the last thing done to the window, and the entry names the command that asked for
  // it.
  EXPECT_EQ(window_actions("main").back(), "hide capture_screen_area_absolute_to_file");
}

TEST_F(CaptureTest, AnAreaRelativeToTheWindowLandsInTheCaptureFolder) {
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{300, 200}));
  // The offset is added to the window's position: 300 + 5 and 200 + 6 give the corner 305, 206
  // checked below.
  const auto path = path_of(call_driven("capture_screen_area_to_file", area(5, 6, 7, 8)));
  EXPECT_EQ(path.parent_path(), web_image_cache());
  const auto picture = read_picture(path);
  EXPECT_EQ(picture.width, 7u);
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(0, 305, 206));
  // The window stays parked after the capture; the command does not bring it back.
  EXPECT_EQ(state("main").position, kParked);
}

TEST_F(CaptureTest, APageSelectionIsScaledByTheWindowsOuterSize) {
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{100, 50}));
  ASSERT_TRUE(window("main").set_size(shell::PhysicalSize{1000, 800}));
  // The outer size 1000 by 800 over a viewport of 500 by 400 gives a factor of 2 each way. The
  // corner is 100 + 10 * 2 = 120 and 50 + 20 * 2 = 90, and the size 30 by 40 becomes 60 by 80.
  auto picture = read_picture(path_of(call_driven("capture_snip_selection_to_file", selection(10, 20, 30, 40, 500, 400))));
  EXPECT_EQ(picture.width, 60u);
  EXPECT_EQ(picture.height, 80u);
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(0, 120, 90));
  EXPECT_EQ(window_actions("main").back(), "hide capture_snip_selection_to_file");

  // A viewport width of 0 counts as 1: the factor is the whole outer width.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{100, 50}));
  // Across, the factor is 1000 / 1, so 0.001 becomes one pixel; down, it is 800 / 800 and 8 stays
  // 8. The position had to be set again because the first capture parked the window.
  picture = read_picture(path_of(call_driven("capture_snip_selection_to_file", selection(0, 0, 0.001, 8, 0, 800))));
  EXPECT_EQ(picture.width, 1u);
  EXPECT_EQ(picture.height, 8u);
}

TEST_F(CaptureTest, TheSnipWindowsSelectionNeedsTheSnipWindow) {
  ASSERT_TRUE(call("show_snip_window").ok);
  // The viewport equals the display's size, so the factor is 1 and the selection's corner is the
  // pixel itself.
  const auto picture =
      read_picture(path_of(call_driven("capture_snip_window_selection_to_file", selection(1, 2, 3, 4, 1920, 1080))));
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(0, 1, 2));
  EXPECT_EQ(state("snip").position, kParked);

  remove_window("snip");
  // The journal's length is taken after the window is removed, so that any action of the failing
  // command would show as a new entry.
  const auto before = desktop().journal().entries().size();
  EXPECT_EQ(call("capture_snip_window_selection_to_file", selection(1, 2, 3, 4, 10, 10)).error(),
            "snip window not found");
  EXPECT_EQ(desktop().journal().entries().size(), before);  // nothing hidden
}

TEST_F(CaptureTest, NothingIsCapturedWhenTheWindowCannotBeReadOrHidden) {
  // The failure is tied to one call on one window. The size is needed for the scale and is read
  // before the window is touched, so a failure here leaves the window as it was.
  desktop().failures().fail("outer_size", "size unknown", "main");
  EXPECT_EQ(call("capture_snip_selection_to_file", selection(1, 2, 3, 4, 10, 10)).error(), "size unknown");
  EXPECT_TRUE(window_actions("main").empty());
  // Without this the size failure would still be armed for the checks that follow.
  desktop().failures().clear_all();

  desktop().failures().fail("hide", "hide refused", "main");
  EXPECT_EQ(call("capture_screen_area_to_file", area(1, 2, 3, 4)).error(), "hide refused");
  // A refused hide ends the command before a picture is taken, so not even the folder is created.
  EXPECT_FALSE(std::filesystem::exists(web_image_cache()));
}

TEST_F(CaptureTest, ARectangleIsCutAtTheEdgeOfTheDisplayUnderItsCorner) {
  set_monitors("1920x1080,1920x1080");
  // The area would reach x = 2010, but the display under its corner ends at 1920, so 10 columns
  // remain. The picture does not continue onto the second display.
  const auto picture = read_picture(path_of(call_driven("capture_screen_area_absolute_to_file", area(1910, 0, 100, 5))));
  EXPECT_EQ(picture.width, 10u);
  // The last column, 9, is the display's own last column, 1919.
  EXPECT_EQ(picture_pixel(picture, 9, 4), pattern_pixel(0, 1919, 4));

  const Answer outside = call_driven("capture_screen_area_absolute_to_file", area(-50, -50, 10, 10));
  EXPECT_EQ(outside.error(), "no display contains the point (-50, -50)");
  // The one file is from the first capture; the failed one wrote nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(web_image_cache()), {}), 1);
}

TEST_F(CaptureTest, TheWholeScreenUnderTheWindowIsAJpegDataUrl) {
  // The second display starts at x = 640, so a window at 650 stands on it.
  set_monitors("640x480,320x200");
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{650, 10}));
  ASSERT_TRUE(window("main").set_size(shell::PhysicalSize{100, 100}));
  const Answer shot = call("capture_screen");
  ASSERT_TRUE(shot.ok) << shot.error();
  const std::string url = shot.value.get<std::string>();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  auto bytes = core::base64_decode(std::string_view(url).substr(prefix.size()));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(imaging::detect_image_format(*bytes), imaging::ImageFormat::Jpeg);
  auto picture = imaging::decode_image(*bytes);
  ASSERT_TRUE(picture);
  // The size is the second display's, not the window's 100 by 100.
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 200u);
  // JPEG loses detail, so the colour is compared with a margin.
  EXPECT_NEAR(picture_pixel(*picture, 100, 100).b, pattern_pixel(1, 100, 100).b, 12);  // the second monitor
  EXPECT_TRUE(window_actions("main").empty());  // nothing hidden

  // With no display at all there is none under the window, and the command answers its own text.
  desktop().set_monitors({});
  EXPECT_EQ(call("capture_screen").error(), "无法获取当前显示器");
}

TEST_F(CaptureTest, FreezingTheScreensFailsWithoutDisplays) {
  // Two different failures: here the list of displays cannot be read, while further down it is
  // read and is empty. The first passes the system's text on, the second has a fixed one.
  desktop().failures().fail("available_monitors", "monitors unknown");
  EXPECT_EQ(call("capture_screen_to_file").error(), "monitors unknown");
  desktop().failures().clear_all();
  desktop().set_monitors({});
  EXPECT_EQ(call("capture_screen_to_file").error(), "no screen available");
}

// The virtual desktop's monitors show no screen: every capture says so and
// nothing is written, where a stand-in picture would pass for the screen.
TEST_F(CaptureTest, MonitorsWithoutAScreenAreNeverCaptured) {
  desktop().set_monitors(*shell::parse_monitor_layout("1920x1080,1280x1024"));
  EXPECT_EQ(call("capture_screen").error(), "找不到任何可用屏幕");
  // This command reports the same situation in other words than capture_screen does, so callers
  // cannot rely on one text for both.
  EXPECT_EQ(call("capture_screen_to_file").error(), "no screen available");
  EXPECT_EQ(call_driven("capture_screen_area_to_file", area(0, 0, 50, 50)).error(), "no screen available");
  EXPECT_EQ(call_driven("capture_screen_area_absolute_to_file", area(10, 10, 50, 50)).error(), "no screen available");
  EXPECT_FALSE(std::filesystem::exists(web_image_cache()));
  // The temporary folder may be absent or may exist and be empty; either way no picture was left
  // in it.
  EXPECT_FALSE(std::filesystem::exists(temp()) && !std::filesystem::is_empty(temp()));
}

// A display whose copy fails, or whose copying thread dies.
class BrokenPixels final : public platform::PixelSource {
 public:
  // Chooses between the two ways a copy can go wrong: an exception or an ordinary error result.
  explicit BrokenPixels(bool throws) : throws_(throws) {}
  core::Result<platform::RgbaImage> copy(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) const override {
    if (throws_) throw std::runtime_error("driver crashed");
    return core::fail("copy refused");
  }

 private:
  bool throws_;
};

TEST_F(CaptureTest, AFailedDisplayCopyLeavesTheFrozenScreensAsTheyWere) {
  auto monitors = painted_monitors("100x100,100x100,100x100");
  // Just the middle display fails. The two beside it can be copied, and still the command as a
  // whole has to fail.
  monitors[1].pixels = std::make_shared<BrokenPixels>(false);
  desktop().set_monitors(monitors);
  EXPECT_EQ(call("capture_screen_to_file").error(), "copy refused");
  monitors[1].pixels = std::make_shared<BrokenPixels>(true);
  desktop().set_monitors(monitors);
  // An error result keeps its text, but an exception is replaced by a fixed sentence and its own
  // words are lost.
  EXPECT_EQ(call("capture_screen_to_file").error(), "screen capture thread failed");
  // Completing a selection needs frozen screens. That none are found shows that neither failed
  // call kept the displays it could copy.
  EXPECT_EQ(call("complete_snip_selection", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"viewportWidth", 1},
                                             {"viewportHeight", 1}, {"noteX", 0}, {"noteY", 0}, {"restoreDavore", false}})
                .error(),
            "snip frame missing");
}

class CropTest : public CaptureTest {
 protected:
  std::filesystem::path source() const { return root() / "in" / "picture.png"; }
  // The pattern's number, 3, differs from the display numbers used above, so pixels from the file
  // cannot be mistaken for a screen's.
  void SetUp() override { write_png(source(), pattern_image(3, 200, 100)); }
  Answer crop(core::Json path, core::Json file_name = nullptr) {
    // The image is 200 by 100 and the viewport 100 by 50, so every value doubles: corner 100, 50
    // and size 20 by 10.
    core::Json args = selection(50, 25, 10, 5, 100, 50);
    args["path"] = std::move(path);
    // A null name leaves the key out altogether, which is a different case from an empty name.
    if (!file_name.is_null()) args["fileName"] = std::move(file_name);
    return call("crop_image_file_to_file", args);
  }
};

TEST_F(CropTest, CutsTheSelectionOutOfTheImageFile) {
  const auto path = path_of(crop(source().string()));
  // With no name given, the file is called after the clock's milliseconds, which the test fixture
  // fixes.
  EXPECT_EQ(path, web_image_cache() / ("davore_snip_area_" + std::to_string(kCaptureTestStartMillis) + ".png"));
  const auto picture = read_picture(path);
  EXPECT_EQ(picture.width, 20u);
  EXPECT_EQ(picture.height, 10u);
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(3, 100, 50));

  // The same millisecond again: a new name beside the first.
  const std::string second = path_of(crop("file://" + source().string())).filename().string();
  // The first file is kept and the second gets a suffix of 16 hexadecimal digits. Its source was
  // given as a file URL, which the command takes as well as a plain path.
  EXPECT_TRUE(std::regex_match(second, std::regex("davore_snip_area_" + std::to_string(kCaptureTestStartMillis) +
                                                  "-[0-9a-f]{16}\\.png")))
      << second;
}

TEST_F(CropTest, TheFileNameIsSanitisedAndChoosesTheFormat) {
  // The forbidden characters become underscores and the extension stays, since it selects the
  // encoder.
  const auto path = path_of(crop(source().string(), "a:b?.jpg"));
  EXPECT_EQ(path.filename(), "a_b_.jpg");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> head(3);
  in.read(reinterpret_cast<char*>(head.data()), 3);
  // The format is read from the leading bytes, so a PNG merely named .jpg would fail here.
  EXPECT_EQ(imaging::detect_image_format(head), imaging::ImageFormat::Jpeg);

  // An empty name does not fall back to the default one. It has no extension, so no format can be
  // chosen.
  EXPECT_EQ(crop(source().string(), "").error(), "The image format could not be determined");
}

// A wide name is cut to the file system's 255 bytes keeping its extension,
// and the variant beside a taken one stays within them too.
TEST_F(CropTest, ALongWideFileNameFitsTheFileSystem) {
  std::string wide;
  // Each of these characters takes 3 bytes in UTF-8, so the name has 270 bytes, or 274 with .png,
  // although it is just 94 characters long.
  for (int i = 0; i < 90; ++i) wide += "中";
  // The second round asks for a name that is already taken, so its variant must make room for a
  // suffix as well.
  for (int round = 0; round < 2; ++round) {
    const auto path = path_of(crop(source().string(), wide + ".png"));
    EXPECT_LE(path.filename().native().size(), 255u) << round;
    EXPECT_EQ(path.extension(), ".png") << round;
    EXPECT_EQ(read_picture(path).width, 20u) << round;
  }
}

TEST_F(CropTest, GoesToTheMediaFolderOfTheChosenResultFolder) {
  const auto results = root() / "results";
  std::filesystem::create_directories(results);
  // Once a result folder is saved, crops go to its media subfolder instead of the capture folder.
  ASSERT_TRUE(storage::save_result_directories(app_data(), results, velmora::test::kept(), core::os_random()));
  EXPECT_EQ(path_of(crop(source().string())).parent_path(), results / "media");
}

TEST_F(CropTest, AnUnreadableSourceFailsWithTheCodecsText) {
  // No notes.txt is created, so the refusal comes from the extension before the file is opened.
  EXPECT_EQ(crop((root() / "in" / "notes.txt").string()).error(), "The image format could not be determined");
  // This name has a usable extension, so the command gets as far as the file and fails there. Just
  // the failure is checked, not its text.
  const Answer missing = crop((root() / "in" / "missing.png").string());
  EXPECT_FALSE(missing.ok);
  // Neither failure got as far as creating the output folder.
  EXPECT_FALSE(std::filesystem::exists(web_image_cache()));
}

}  // namespace
}  // namespace velmora::capture::testing
