// Snip mode of the davore and the snip window: laying it over the desktop,
// parking it, completing a snip and recovering from one.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/snip_capture.hpp"
#include "capture/snip_state.hpp"
#include "capture_fixture.hpp"
#include "core/base64.hpp"
#include "core/random.hpp"
#include "imaging/png_writer.hpp"
#include "shell/desktop.hpp"
#include "storage/result_directories.hpp"
#include "support/process_tree.hpp"

namespace velmora::capture::testing {
namespace {

// Adds what the page sends along with a selection. Without a background the key is left out rather
// than sent as null. `args` is a copy, so a caller's selection stays as it was.
core::Json completion(core::Json args, bool restore, core::Json background = nullptr) {
  args["noteX"] = 12.5;
  args["noteY"] = 40;
  args["restoreDavore"] = restore;
  if (!background.is_null()) args["backgroundPath"] = background;
  return args;
}

// Makes a file that exists but holds no image. That is enough for tests of deletion, and it cannot
// be decoded if a crop tries to use it as its source.
void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "bg";
}

// Passes the layout on so that a derived fixture can run the same tests' helpers over more than
// one monitor.
class SnipWindowTest : public CaptureTest {
 protected:
  explicit SnipWindowTest(std::string monitors = "1920x1080") : CaptureTest(std::move(monitors)) {}
};

TEST_F(SnipWindowTest, SnipModeStretchesTheCallerOverItsMonitorAndPutsItBack) {
  // The rectangle differs from the monitor's in position and size, so both a stretch and a restore
  // show up in the checks below.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{300, 200}));
  ASSERT_TRUE(window("main").set_size(shell::PhysicalSize{900, 600}));

  // Nothing saved yet: nothing moves.
  EXPECT_TRUE(call("exit_snip_mode").ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{300, 200}, {900, 600}}));

  ASSERT_TRUE(call("enter_snip_mode").ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{0, 0}, {1920, 1080}}));
  // Emptied here so that the journal holds the operations of the exit alone, without those of
  // placing and stretching the window.
  desktop().journal().clear();
  const Answer left = call("exit_snip_mode");
  EXPECT_TRUE(left.ok);
  EXPECT_TRUE(left.value.is_null());
  // Size first, then position.
  EXPECT_EQ(desktop().journal().operations("main"), (std::vector<std::string>{"set_size", "set_position"}));
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{300, 200}, {900, 600}}));

  // Entered twice: the second save is the stretched rectangle.
  ASSERT_TRUE(call("enter_snip_mode").ok);
  ASSERT_TRUE(call("enter_snip_mode").ok);
  ASSERT_TRUE(call("exit_snip_mode").ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{0, 0}, {1920, 1080}}));
}

TEST_F(SnipWindowTest, SnipModeKeepsTheSavedRectangleWhenTheWindowCannotBeRead) {
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{10, 20}));
  // The failure is set for "main" alone and for reading its size. Stretching doesn't depend on
  // that reading, so the command still succeeds.
  desktop().failures().fail("outer_size", "no size", "main");
  ASSERT_TRUE(call("enter_snip_mode").ok);  // still stretched, nothing saved
  desktop().failures().clear_all();
  EXPECT_EQ(state("main").rect().size, (shell::PhysicalSize{1920, 1080}));
  auto* snip = handle().try_state<SnipState>();
  // Two layers are checked: first that the lock was obtained, then, through the second
  // dereference, that the optional rectangle inside is empty.
  auto saved = snip->saved_davore_rect.lock();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(**saved);
}

// Monitor 0 lies left of the desktop's origin, so desktop and snip window coordinates differ by
// 1920 and a mix-up between them shows.
class TwoMonitorSnipTest : public SnipWindowTest {
 protected:
  TwoMonitorSnipTest() : SnipWindowTest("1920x1080+-1920+0,1920x1080+0+0") {}
};

TEST_F(TwoMonitorSnipTest, TheSnipWindowCoversEveryMonitorAndTakesTheMouse) {
  const Answer shown = call("show_snip_window");
  ASSERT_TRUE(shown.ok) << shown.error();
  const shell::WindowState snip = state("snip");
  // The window spans -1920 to 1920, the union of both monitors, and not just the one that holds
  // the calling window.
  EXPECT_EQ(snip.rect(), (shell::PhysicalRect{{-1920, 0}, {3840, 1080}}));
  EXPECT_TRUE(snip.visible);
  EXPECT_TRUE(snip.focused);
  EXPECT_TRUE(snip.always_on_top);
  EXPECT_FALSE(snip.shadow);
  EXPECT_FALSE(snip.ignore_cursor_events);
  EXPECT_EQ(snip.min_size, (shell::LogicalSize{1, 1}));
  // While the snip window is up, the main window lets the mouse through; hiding the snip window
  // has to undo this, as checked below.
  EXPECT_TRUE(state("main").ignore_cursor_events);

  const auto emitted = events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "snip-reset");
  // The page is sent the key with null when the caller gave no background, so it can tell the
  // payload's shape without a missing key.
  EXPECT_EQ(emitted[0].payload, (core::Json{{"backgroundPath", nullptr}}));
  EXPECT_EQ(window_actions("snip"), (std::vector<std::string>{"show show_snip_window", "focus show_snip_window"}));

  ASSERT_TRUE(call("hide_snip_window").ok);
  EXPECT_FALSE(state("snip").visible);
  // Hiding also moves the window away from the monitors, so both the visible flag and the position
  // are checked.
  EXPECT_EQ(state("snip").position, kParked);
  EXPECT_FALSE(state("main").ignore_cursor_events);
  EXPECT_EQ(window_actions("snip").back(), "hide hide_snip_window");
}

TEST_F(SnipWindowTest, TheResetEventCarriesTheBackgroundPathUnchanged) {
  for (const core::Json& background : {core::Json(""), core::Json("  file:///x/bg.png ")}) {
    // Without this the second round would count the first round's event too.
    clear_events();
    ASSERT_TRUE(call("show_snip_window", {{"backgroundPath", background}}).ok);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload["backgroundPath"], background);
  }
}

TEST_F(SnipWindowTest, AOnePixelDesktopStillGivesTheSnipWindowOnePixel) {
  // The snip window must be able to shrink this far, which fits with the minimum size of 1 x 1 it
  // is given when shown.
  set_monitors("1x1");
  ASSERT_TRUE(call("show_snip_window").ok);
  EXPECT_EQ(state("snip").size, (shell::PhysicalSize{1, 1}));
}

TEST_F(SnipWindowTest, ShowingFailsWithoutItsWindowsOrMonitors) {
  // Each step breaks one thing and repairs it before the next, so an error can come from one cause
  // at a time. The windows go last because they are not put back.
  desktop().set_monitors({});
  EXPECT_EQ(call("show_snip_window").error(), "no current monitor");
  set_monitors("1920x1080");

  desktop().failures().fail("set_outer_rect", "placement refused", "snip");
  EXPECT_EQ(call("show_snip_window").error(), "placement refused");
  desktop().failures().clear_all();

  // A refused show is reported after the page was told to reset.
  desktop().failures().fail("show", "show refused", "snip");
  clear_events();
  // The show is refused after the reset was sent, so a caller that gets this error can't assume
  // the page was left untouched.
  EXPECT_EQ(call("show_snip_window").error(), "show refused");
  EXPECT_EQ(event_names(), std::vector<std::string>{"snip-reset"});
  desktop().failures().clear_all();

  remove_window("main");
  // The calls come from "snip" and then "note_1", as the default caller "main" is gone by now. In
  // the last call both windows are missing and the error names the snip window, so that one is
  // looked up before the anchor.
  EXPECT_EQ(call("show_snip_window", core::Json::object(), "snip").error(), "anchor window not found");
  remove_window("snip");
  EXPECT_EQ(call("show_snip_window", core::Json::object(), "note_1").error(), "snip window not found");
}

TEST_F(SnipWindowTest, RecoveryShowsTheDavoreBeforeTellingThePage) {
  ASSERT_TRUE(call("show_snip_window").ok);
  clear_events();
  ASSERT_TRUE(call("recover_after_snip", {{"restoreDavore", true}}).ok);
  // The main window is visible and announced before the page hears of the recovery, so a listener
  // to snip-recovered can count on it being open.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"davore-opened", "snip-recovered"}));
  EXPECT_TRUE(state("main").visible);
  EXPECT_FALSE(state("main").ignore_cursor_events);
  EXPECT_FALSE(state("snip").visible);
  EXPECT_EQ(state("snip").position, kParked);
  EXPECT_EQ(window_actions("main").back(), "show recover_after_snip");

  // The snip window is already hidden at this point: recovering again still succeeds and tells the
  // page, but leaves out davore-opened.
  clear_events();
  ASSERT_TRUE(call("recover_after_snip", {{"restoreDavore", false}}).ok);
  EXPECT_EQ(event_names(), std::vector<std::string>{"snip-recovered"});

  EXPECT_NE(call("recover_after_snip").error().find("missing required key restoreDavore"), std::string::npos);
}

TEST_F(SnipWindowTest, RecoveryDeletesOnlyOurBackgroundFilesInTheCacheFolder) {
  const auto exact = web_image_cache() / "davore_snip_background_";
  const auto nested = web_image_cache() / "sub" / "davore_snip_background_1.png";
  const auto unprefixed = web_image_cache() / "davore_snip_background1.png";
  const auto by_url = web_image_cache() / "davore_snip_background_2.png";
  for (const auto& path : {exact, nested, unprefixed, by_url}) touch(path);

  for (const std::string& background :
       {exact.string(), nested.string(), unprefixed.string(), "file://" + by_url.string(), std::string("   ")}) {
    // The call succeeds for each of these paths, also for the files it leaves alone and for the
    // blank one. A refusal to delete is therefore not reported, and the disk has to be checked
    // instead.
    ASSERT_TRUE(call("recover_after_snip", {{"restoreDavore", false}, {"backgroundPath", background}}).ok);
  }
  EXPECT_FALSE(std::filesystem::exists(exact));
  EXPECT_TRUE(std::filesystem::exists(nested));
  EXPECT_TRUE(std::filesystem::exists(unprefixed));
  EXPECT_FALSE(std::filesystem::exists(by_url));
}

TEST_F(TwoMonitorSnipTest, ACaptureBasedSnipEndsInAnImageOfTheFrozenScreens) {
  const Answer frozen = call("capture_screen_to_file");
  ASSERT_TRUE(frozen.ok) << frozen.error();
  EXPECT_EQ(frozen.value, "");
  EXPECT_TRUE(state("snip").visible);
  EXPECT_EQ(state("snip").rect(), (shell::PhysicalRect{{-1920, 0}, {3840, 1080}}));

  // The screens change after the snip began: the image shows what was there.
  set_monitors("1920x1080+-1920+0,1920x1080+0+0");
  clear_events();
  // The viewport equals the union, so the scale is 1 and columns 1910 to 1930 cross from monitor 0
  // to monitor 1 at 1920.
  const Answer done = call("complete_snip_selection", completion(selection(1910, 5, 20, 3, 3840, 1080), true));
  ASSERT_TRUE(done.ok) << done.error();
  EXPECT_TRUE(done.value.is_null());
  // The window is restored and the page told first, and the image is announced once it is ready.
  // Because it comes last, events().back() below is the capture.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"davore-opened", "snip-recovered", "snip-captured"}));
  const core::Json captured = events().back().payload;
  // The payload repeats the page's own x. In desktop coordinates the same column would be 1910 -
  // 1920 = -10.
  EXPECT_EQ(captured["x"], 1910);
  EXPECT_EQ(captured["noteX"], 12.5);
  EXPECT_EQ(captured["noteY"], 40);
  const std::filesystem::path path = captured["path"].get<std::string>();
  // call() doesn't move the manual clock, so the time in the file name is exactly the start time.
  EXPECT_EQ(path, web_image_cache() / ("davore_snip_area_" + std::to_string(kCaptureTestStartMillis) + ".png"));
  const auto picture = read_picture(path);
  ASSERT_EQ(picture.width, 20u);
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(0, 1910, 5));
  // Column 1910 + 19 = 1929 is column 9 of monitor 1, and row 5 + 2 is 7.
  EXPECT_EQ(picture_pixel(picture, 19, 2), pattern_pixel(1, 9, 7));
  EXPECT_FALSE(state("snip").visible);
  EXPECT_EQ(state("snip").position, kParked);

  // The frozen screens were taken out: a second completion has nothing to cut.
  clear_events();
  // Completing takes the frozen screens out of the state, so one capture serves one completion.
  // The error doesn't stop the recovery: the page still gets snip-recovered.
  EXPECT_EQ(call("complete_snip_selection", completion(selection(0, 0, 1, 1, 10, 10), false)).error(),
            "snip frame missing");
  EXPECT_EQ(event_names(), std::vector<std::string>{"snip-recovered"});
}

TEST_F(SnipWindowTest, AFailedCropRecoversFirstAndDeletesTheBackground) {
  ASSERT_TRUE(call("capture_screen_to_file").ok);
  const auto background = web_image_cache() / "davore_snip_background_7.png";
  touch(background);
  // A file where the capture folder should be: the folder cannot be made.
  const auto result_dir = root() / "results";
  std::filesystem::create_directories(result_dir);
  // With a result folder saved, captures go to its "media" folder instead of the image cache,
  // which lets the test block the save without touching the cache.
  ASSERT_TRUE(storage::save_result_directories(app_data(), result_dir, velmora::test::kept(), core::os_random()));
  std::ofstream(result_dir / "media") << "in the way";

  clear_events();
  const Answer failed =
      call("complete_snip_selection", completion(selection(0, 0, 5, 5, 100, 100), true, background.string()));
  ASSERT_FALSE(failed.ok);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  // Recovery ran although the crop failed, and no snip-captured follows. The user gets the window
  // back whatever becomes of the image.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"davore-opened", "snip-recovered"}));
  // The crop step by itself keeps the background when saving fails, as a later test shows, so the
  // command as a whole has to see to the deletion.
  EXPECT_FALSE(std::filesystem::exists(background));
}

TEST_F(SnipWindowTest, WithoutTheDavoreTheImageIsSavedButNotAnnounced) {
  ASSERT_TRUE(call("capture_screen_to_file").ok);
  // Removed after the screens were frozen, so the crop still has its source. The completion then
  // has to come from "snip", as the default caller is gone.
  remove_window("main");
  clear_events();
  const Answer done =
      call("complete_snip_selection", completion(selection(0, 0, 5, 5, 100, 100), true), "snip");
  ASSERT_TRUE(done.ok) << done.error();
  // Not even snip-recovered is sent, although a restore was asked for; the saved file is the one
  // trace of the snip.
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(std::filesystem::exists(web_image_cache() /
                                      ("davore_snip_area_" + std::to_string(kCaptureTestStartMillis) + ".png")));
}

TEST_F(SnipWindowTest, CompletingWithoutTheSnipWindowKeepsNothing) {
  ASSERT_TRUE(call("capture_screen_to_file").ok);
  remove_window("snip");
  // The call fails before an image is made, but the frozen screens must still be dropped, or a
  // later completion would cut from a stale desktop.
  EXPECT_EQ(call("complete_snip_selection", completion(selection(0, 0, 5, 5, 100, 100), false)).error(),
            "snip window not found");
  auto cache = handle().try_state<SnipState>()->capture_cache.lock();
  ASSERT_TRUE(cache);
  EXPECT_FALSE(**cache);
}

TEST_F(SnipWindowTest, WithoutFrozenScreensTheBackgroundImageIsCropped) {
  const auto background = web_image_cache() / "davore_snip_background_a.png";
  std::filesystem::create_directories(background.parent_path());
  {
    // The inner scope closes the stream, so the file is complete on disk before the command opens
    // it.
    std::ofstream out(background, std::ios::binary);
    const auto png = imaging::encode_png_rgba(pattern_image(2, 40, 30));
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  // No screens were captured, so the background is the source. It is 40 x 30 against a viewport of
  // 20 x 15, a scale of 2: the start (10, 10) becomes (20, 20) and the width 10 becomes 20.
  const Answer done =
      call("complete_snip_selection", completion(selection(10, 10, 10, 10, 20, 15), false, background.string()));
  ASSERT_TRUE(done.ok) << done.error();
  const auto picture = read_picture(events().back().payload["path"].get<std::string>());
  EXPECT_EQ(picture.width, 20u);
  EXPECT_EQ(picture_pixel(picture, 0, 0), pattern_pixel(2, 20, 20));
  EXPECT_FALSE(std::filesystem::exists(background));
}

TEST_F(SnipWindowTest, TheCropStepDeletesTheBackgroundOnlyOnceItIsDone) {
  const auto background = web_image_cache() / "davore_snip_background_b.png";
  // Selection, viewport and picture are all 4 x 4, so the crop takes the whole picture and the
  // test is about files alone.
  const ViewportRect whole{0, 0, 4, 4, 4, 4};
  SnipCapture frozen{{{pattern_image(0, 4, 4), 0, 0}}, 0, 0, 4, 4};

  // Frozen screens whose image cannot be saved: the background stays.
  touch(background);
  const auto results = root() / "results";
  std::filesystem::create_directories(results);
  ASSERT_TRUE(storage::save_result_directories(app_data(), results, velmora::test::kept(), core::os_random()));
  std::ofstream(results / "media") << "in the way";
  // Calls the crop step directly, without the recovery around it, to show which deletions belong
  // to this step.
  EXPECT_FALSE(crop_snip_selection(handle(), frozen, whole, background.string()));
  EXPECT_TRUE(std::filesystem::exists(background));

  // Without frozen screens the background is the source, deleted whatever happens.
  EXPECT_FALSE(crop_snip_selection(handle(), std::nullopt, whole, background.string()));
  EXPECT_FALSE(std::filesystem::exists(background));
  // With neither frozen screens nor a background there is nothing to cut from, which gives the
  // same error as a second completion.
  EXPECT_EQ(crop_snip_selection(handle(), std::nullopt, whole, std::nullopt).error(), "snip frame missing");

  // Saved: then the background goes.
  ASSERT_TRUE(storage::save_result_directories(app_data(), std::nullopt, velmora::test::kept(), core::os_random()));
  touch(background);
  EXPECT_TRUE(crop_snip_selection(handle(), frozen, whole, background.string()));
  EXPECT_FALSE(std::filesystem::exists(background));
}

TEST_F(SnipWindowTest, AOneShotAreaCaptureIsAPngDataUrl) {
  // The area counts from the window's corner: (100 + 10, 50 + 20) is monitor pixel (110, 70), the
  // one checked below.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{100, 50}));
  // The command waits on the application's clock, which stands still unless driven; a plain call()
  // could wait without end. The width of 0.2 comes out as the smallest allowed, one pixel.
  const Answer shot = call_driven("capture_screen_area", {{"x", 10}, {"y", 20}, {"width", 0.2}, {"height", 3}});
  ASSERT_TRUE(shot.ok) << shot.error();
  const std::string url = shot.value.get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  auto bytes = core::base64_decode(std::string_view(url).substr(prefix.size()));
  ASSERT_TRUE(bytes);
  auto picture = imaging::decode_image(*bytes);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1u);
  EXPECT_EQ(picture->height, 3u);
  EXPECT_EQ(picture_pixel(*picture, 0, 0), pattern_pixel(0, 110, 70));
  // The window is hidden and parked for the shot and is still so when the command returns; this
  // command doesn't bring it back.
  EXPECT_FALSE(state("main").visible);
  EXPECT_EQ(state("main").position, kParked);
  EXPECT_EQ(window_actions("main").back(), "hide capture_screen_area_to_file_impl");
  // The file stays in the temporary folder.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(temp()), {}), 1);
  EXPECT_TRUE(std::filesystem::directory_iterator(temp())->path().filename().string().starts_with("davore_snip_area_"));
}

}  // namespace
}  // namespace velmora::capture::testing
