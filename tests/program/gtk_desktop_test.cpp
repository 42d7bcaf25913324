// velmora on a display: its windows are real windows, checked with the X
// tools a user's desktop would answer (xdotool, xwininfo, xprop). The test
// starts its own X server (Xvfb, on a display number it picks itself) and a
// small window manager (openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/json/parse.hpp"
#include "imaging/image_codec.hpp"
#include "program/program_fixture.hpp"
#include "support/process_table.hpp"

namespace velmora::test {
namespace {

using core::Json;

// The page processes of WebKit that run below `ancestor` (inside WebKit's
// sandbox they are grandchildren).
std::vector<pid_t> page_processes_below(pid_t ancestor) {
  std::vector<pid_t> found;
  for (const ProcessEntry& process : descendants(ancestor)) {
    if (process.state != 'Z' && process.name.starts_with("WebKitWebProces")) found.push_back(process.pid);
  }
  return found;
}

// The full path of `program` on PATH; empty when it is not installed.
std::string find_program(const std::string& program) {
  const ProcessResult found = run_process({"/bin/sh", "-c", "command -v \"$0\"", program});
  if (found.exit_code != 0) return {};
  return found.out.substr(0, found.out.find('\n'));
}

// Polls `check` until it holds; the program and the X server work at their
// own pace, so the test waits for what it expects rather than for a time.
template <class F>
bool eventually(F check, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

class GtkDesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit keeps its page processes in a bubblewrap sandbox of its own,
    // which needs the user namespaces our children's sandboxes need.
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no sandboxes here for WebKit: " << *reason;
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "xclip"}) {
      tools_[tool] = find_program(tool);
      if (tools_[tool].empty()) GTEST_SKIP() << tool << " is not installed";
    }
    // -displayfd: the server picks a free display number and writes it here.
    xvfb_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        tools_["Xvfb"], "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    const auto number = xvfb_->read_line();
    ASSERT_TRUE(number && !number->empty()) << xvfb_->err();
    display_ = ":" + *number;
    window_manager_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{tools_["openbox"]}, x_env());
    ASSERT_TRUE(eventually([&] { return x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                                        std::string::npos; }));

    home_.extra["DISPLAY"] = display_;
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }

  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  EnvChanges x_env() const { return {{"DISPLAY", display_}}; }

  // Runs one of the X tools on the test's display; its standard output.
  std::string x(std::vector<std::string> argv) const {
    argv.front() = tools_.at(argv.front());
    return run_process(argv, x_env()).out;
  }

  // The X window of our window `label` (GTK gives it the label as its role).
  std::string window_id(const std::string& label) const {
    std::string id;
    eventually([&] {
      std::istringstream found(x({"xdotool", "search", "--pid", std::to_string(run_->pid())}));
      for (std::string one; std::getline(found, one);) {
        if (x({"xprop", "-id", one, "WM_WINDOW_ROLE"}).find('"' + label + '"') != std::string::npos) id = one;
      }
      return !id.empty();
    });
    return id;
  }

  Geometry geometry(const std::string& id) const {
    const std::string text = x({"xwininfo", "-id", id});
    Geometry found;
    std::smatch match;
    if (std::regex_search(text, match, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) found.x = std::stoi(match[1]);
    if (std::regex_search(text, match, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) found.y = std::stoi(match[1]);
    if (std::regex_search(text, match, std::regex(R"(Width:\s+(\d+))"))) found.width = std::stoi(match[1]);
    if (std::regex_search(text, match, std::regex(R"(Height:\s+(\d+))"))) found.height = std::stoi(match[1]);
    found.viewable = text.find("IsViewable") != std::string::npos;
    return found;
  }

  bool has_state(const std::string& id, const std::string& state) const {
    return x({"xprop", "-id", id, "_NET_WM_STATE"}).find(state) != std::string::npos;
  }

  // Types into window `id`'s page as a user would: the window takes the
  // focus, then the keys go through the X server's test extension.
  void keys(const std::string& id, const std::vector<std::string>& strokes) const {
    (void)x({"xdotool", "windowactivate", "--sync", id});
    for (const std::string& stroke : strokes) {
      if (stroke.starts_with("text:")) {
        (void)x({"xdotool", "type", "--delay", "5", stroke.substr(5)});
      } else {
        (void)x({"xdotool", "key", stroke});
      }
    }
  }

  // Everything window `id`'s page shows, as a user copies it: a click on
  // the page's heading (which leaves no field focused), select all, copy.
  std::string page_text(const std::string& id) const {
    (void)x({"xdotool", "windowactivate", "--sync", id});
    (void)x({"xdotool", "mousemove", "--window", id, "30", "20", "click", "1"});
    (void)x({"xdotool", "key", "ctrl+a", "ctrl+c"});
    return x({"xclip", "-o", "-selection", "clipboard"});
  }

  // Calls `command` through the call form of window `id`'s page, once the
  // page shows: its first field is the command, then the arguments, then
  // the button.
  void call_from_page(const std::string& id, const std::string& command, const std::string& args) const {
    ASSERT_TRUE(eventually([&] { return page_text(id).find("window main") != std::string::npos; }));
    keys(id, {"Tab", "text:" + command, "Tab", "ctrl+a", "text:" + args, "Tab", "Return"});
  }

  // Captures the whole 1600 x 1000 screen, given as `width` x `height`
  // logical desktop pixels, from the davore (which leaves the picture
  // first); what differs from a picture of the root window's colour
  // (#3366cc, as painted with xsetroot) at the screen's size, or "".
  std::string whole_screen_capture_fault(int width, int height) const {
    const BridgeAnswer shot = run_->call("capture_screen_area_absolute_to_file",
                                         {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}});
    if (!shot.ok) return shot.error();
    const auto picture = imaging::decode_image_file(shot.value.get<std::string>());
    if (!picture) return picture.error();
    const std::string size = std::to_string(picture->width) + "x" + std::to_string(picture->height);
    if (picture->width != 1600 || picture->height != 1000) return size;
    for (std::size_t at = 0; at + 2 < picture->pixels.size(); at += picture->channels) {
      if (picture->pixels[at] != 0x33 || picture->pixels[at + 1] != 0x66 || picture->pixels[at + 2] != 0xcc) {
        return size + " with a pixel other than the root's colour at byte " + std::to_string(at);
      }
    }
    return {};
  }

  std::map<std::string, std::string> tools_;
  std::unique_ptr<BackgroundProcess> xvfb_;
  std::unique_ptr<BackgroundProcess> window_manager_;
  std::string display_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(GtkDesktopProgram, DavoreIsARealWindowThatFollowsTheCommands) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(main).viewable; })) << run_->err();

  ASSERT_TRUE(run_->call("resize_davore", {{"width", 900}, {"height", 640}}).ok);
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(main);
    return now.width == 900 && now.height == 640;
  })) << x({"xwininfo", "-id", main});

  const Geometry before = geometry(main);
  ASSERT_TRUE(run_->call("move_current_window_by", {{"dx", 40}, {"dy", 25}}).ok);
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(main);
    return now.x == before.x + 40 && now.y == before.y + 25;
  })) << x({"xwininfo", "-id", main});

  ASSERT_TRUE(run_->call("close_davore").ok);
  EXPECT_TRUE(eventually([&] { return !geometry(main).viewable; }));
  ASSERT_TRUE(run_->call("open_davore", {{"width", 900}, {"height", 640}}).ok);
  EXPECT_TRUE(eventually([&] { return geometry(main).viewable; }));
}

TEST_F(GtkDesktopProgram, NoteWindowOpensStaysOnTopAndCloses) {
  ASSERT_TRUE(run_->call("show_note_window", {{"label", "note_1"}}).ok);
  const std::string note = window_id("note_1");
  ASSERT_FALSE(note.empty()) << run_->err();
  EXPECT_TRUE(eventually([&] { return geometry(note).viewable; }));

  // A note pins itself above the other windows, and lets go again.
  ASSERT_TRUE(run_->call("set_topmost", {{"topmost", true}}, "note_1").ok);
  EXPECT_TRUE(eventually([&] { return has_state(note, "_NET_WM_STATE_ABOVE"); }));
  ASSERT_TRUE(run_->call("set_topmost", {{"topmost", false}}, "note_1").ok);
  EXPECT_TRUE(eventually([&] { return !has_state(note, "_NET_WM_STATE_ABOVE"); }));
  ASSERT_TRUE(run_->call("hide_note_window", {{"label", "note_1"}}).ok);
  EXPECT_TRUE(eventually([&] { return !geometry(note).viewable; }));
}

TEST_F(GtkDesktopProgram, PageCallsCommandsAndHearsEventsInItsWindow) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(eventually([&] { return geometry(main).viewable; }));
  const Geometry before = geometry(main);

  // The command moves the window that calls it. Keys typed through the X
  // server's test extension can go astray while the window manager is still
  // settling the focus, so the call is typed again until one arrives; each
  // arrival moves the window by the same step.
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    call_from_page(main, "move_current_window_by", R"({"dx": 7, "dy": 0})");
    moved = eventually([&] { return geometry(main).x > before.x; }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(moved) << x({"xwininfo", "-id", main});
  EXPECT_EQ((geometry(main).x - before.x) % 7, 0) << x({"xwininfo", "-id", main});

  // An event to every window reaches the page, which lists it.
  ASSERT_TRUE(run_->call("open_davore", {{"width", 900}, {"height", 640}}).ok);
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = page_text(main);
    return shown.find("davore-opened") != std::string::npos;
  })) << shown;
  // No token reached the page's address or its text.
  EXPECT_EQ(shown.find(run_->token()), std::string::npos);
}

// A folder chooser the user left open does not keep the program from
// ending: SIGTERM closes it and the waiting command answers.
TEST_F(GtkDesktopProgram, EndingTheProgramClosesTheOpenFileChooser) {
  ASSERT_FALSE(window_id("main").empty());
  std::thread picker([this] { (void)run_->call("choose_result_directory"); });
  EXPECT_TRUE(eventually([&] {
    std::istringstream found(x({"xdotool", "search", "--pid", std::to_string(run_->pid())}));
    for (std::string one; std::getline(found, one);) {
      if (x({"xprop", "-id", one, "WM_WINDOW_ROLE"}).find("GtkFileChooserDialog") != std::string::npos) return true;
    }
    return false;
  })) << run_->err();
  EXPECT_EQ(run_->stop().exit_code, 0);
  picker.join();
}

TEST_F(GtkDesktopProgram, KilledWebProcessIsReportedAndANewOneTakesOver) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty());
  // WebKit's page processes run below velmora, in WebKit's sandbox.
  std::vector<pid_t> pages;
  ASSERT_TRUE(eventually([&] {
    pages = page_processes_below(run_->pid());
    return !pages.empty();
  }));
  for (pid_t page : pages) ::kill(page, SIGKILL);

  std::string diagnostics;
  EXPECT_TRUE(eventually([&] {
    diagnostics.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.data(), error)) {
      if (!entry.is_regular_file() || entry.path().string().find("renderer") == std::string::npos) continue;
      std::ifstream in(entry.path());
      diagnostics.append(std::istreambuf_iterator<char>(in), {});
    }
    return diagnostics.find("webview_process_failed") != std::string::npos;
  })) << diagnostics;
  EXPECT_NE(diagnostics.find("renderer_process_exited"), std::string::npos) << diagnostics;

  // A new page process takes over.
  EXPECT_TRUE(eventually([&] {
    const std::vector<pid_t> now = page_processes_below(run_->pid());
    return !now.empty() && std::ranges::none_of(now, [&](pid_t one) { return std::ranges::count(pages, one) > 0; });
  }));
}

// The screen as a capture copies it: the root window painted one colour, with
// no window over it (the calling window leaves the picture first), comes back
// that colour at the screen's size.
TEST_F(GtkDesktopProgram, ACaptureCopiesWhatTheScreenShows) {
  tools_["xsetroot"] = find_program("xsetroot");
  if (tools_["xsetroot"].empty()) GTEST_SKIP() << "xsetroot is not installed";
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(main).viewable; }));
  (void)x({"xsetroot", "-solid", "#3366cc"});

  std::string seen;
  // The X server repaints what the hidden window uncovered at its own pace.
  EXPECT_TRUE(eventually([&] {
    seen = whole_screen_capture_fault(1600, 1000);
    return seen.empty();
  })) << seen;

  // A snip freezes the same screen, and the selection is cut out of it into
  // a new capture file.
  const auto capture_files = [&] {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.data(), error)) {
      if (entry.path().filename().string().starts_with("davore_snip_area_")) found.insert(entry.path().string());
    }
    return found;
  };
  const std::set<std::string> before = capture_files();
  ASSERT_EQ(run_->call("capture_screen_to_file").value, Json(""));
  const BridgeAnswer snip = run_->call("complete_snip_selection",
                                       {{"x", 100}, {"y", 50}, {"width", 40}, {"height", 30}, {"viewportWidth", 1600},
                                        {"viewportHeight", 1000}, {"noteX", 0}, {"noteY", 0}, {"restoreDavore", false}},
                                       "snip");
  ASSERT_TRUE(snip.ok) << snip.error();
  std::vector<std::string> added;
  std::ranges::set_difference(capture_files(), before, std::back_inserter(added));
  ASSERT_EQ(added.size(), 1u);
  const std::string& file = added.front();
  const auto cut = imaging::decode_image_file(file);
  ASSERT_TRUE(cut) << file;
  EXPECT_EQ(cut->width, 40u);
  EXPECT_EQ(cut->height, 30u);
  EXPECT_EQ((std::vector<std::uint8_t>{cut->pixels[0], cut->pixels[1], cut->pixels[2]}),
            (std::vector<std::uint8_t>{0x33, 0x66, 0xcc}));
}

// At a scale of 2 the same screen is half as many logical pixels: the
// capture still copies every device pixel.
TEST_F(GtkDesktopProgram, AScaledDesktopIsCapturedInDevicePixels) {
  tools_["xsetroot"] = find_program("xsetroot");
  if (tools_["xsetroot"].empty()) GTEST_SKIP() << "xsetroot is not installed";
  EXPECT_EQ(run_->stop().exit_code, 0);
  home_.extra["GDK_SCALE"] = "2";
  run_ = home_.start();
  ASSERT_TRUE(run_->running());
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(main).viewable; }));
  (void)x({"xsetroot", "-solid", "#3366cc"});
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    seen = whole_screen_capture_fault(800, 500);
    return seen.empty();
  })) << seen;
}

// The pet floats above the other windows, see-through, out of the taskbar and
// without a frame, 24 pixels from the work area's right and bottom edges; a drag the
// page starts while the mouse button is down moves it with the mouse.
TEST_F(GtkDesktopProgram, ThePetWindowFloatsFramelessAndMovesWithTheMouse) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  ASSERT_TRUE(run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}).ok);
  const std::string pet = window_id("desktop-pet");
  ASSERT_FALSE(pet.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(pet).viewable; }));
  EXPECT_TRUE(eventually([&] { return has_state(pet, "_NET_WM_STATE_ABOVE") && has_state(pet, "_NET_WM_STATE_SKIP_TASKBAR"); }))
      << x({"xprop", "-id", pet, "_NET_WM_STATE"});
  // A see-through window: its visual has an alpha channel.
  EXPECT_NE(x({"xwininfo", "-id", pet}).find("Depth: 32"), std::string::npos) << x({"xwininfo", "-id", pet});
  // Motif hints: flags "decorations" (2), and no decorations.
  EXPECT_NE(x({"xprop", "-id", pet, "_MOTIF_WM_HINTS"}).find("= 0x2, 0x0,"), std::string::npos)
      << x({"xprop", "-id", pet, "_MOTIF_WM_HINTS"});
  Geometry before;
  EXPECT_TRUE(eventually([&] {
    before = geometry(pet);
    return before.x == 1600 - 120 - 24 && before.y == 1000 - 120 - 24 && before.width == 120;
  })) << x({"xwininfo", "-id", pet});

  // Without a button held down there is nothing to follow.
  EXPECT_FALSE(run_->call("desktop_pet_drag", Json::object(), "desktop-pet").ok);
  (void)x({"xdotool", "mousemove", std::to_string(before.x + 60), std::to_string(before.y + 60), "mousedown", "1"});
  const BridgeAnswer drag = run_->call("desktop_pet_drag", Json::object(), "desktop-pet");
  EXPECT_TRUE(drag.ok) << drag.error();
  // The window system follows the pointer until the button comes up.
  EXPECT_TRUE(eventually([&] {
    (void)x({"xdotool", "mousemove", std::to_string(before.x - 240), std::to_string(before.y - 190)});
    const Geometry now = geometry(pet);
    return now.x < before.x - 150 && now.y < before.y - 100;
  })) << x({"xwininfo", "-id", pet});
  (void)x({"xdotool", "mouseup", "1"});
}

// Keys typed in another application's window reach the pet as typing
// events, without the key.
TEST_F(GtkDesktopProgram, TypingAnywhereReachesThePet) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  ASSERT_TRUE(run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}).ok);
  const auto page = run_->open_events("desktop-pet");
  auto typing = std::async(std::launch::async, [&] {
    for (;;) {
      const Json frame = page->read_json();
      if (frame.value("event", "") == "desktop-pet-typing") return frame;
    }
  });
  // A key typed before the page's events socket listens is not heard by it.
  bool heard = false;
  for (int attempt = 0; attempt < 60 && !heard; ++attempt) {
    (void)x({"xdotool", "key", "x"});
    heard = typing.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  }
  if (!heard) {
    const ProcessResult ended = run_->stop();  // ends the socket's read
    ADD_FAILURE() << "no typing event; stderr: " << ended.err;
    return;
  }
  EXPECT_EQ(typing.get()["payload"], Json(nullptr));
  EXPECT_EQ(run_->err().find("Desktop pet keyboard activity"), std::string::npos) << run_->err();
}

}  // namespace
}  // namespace velmora::test
