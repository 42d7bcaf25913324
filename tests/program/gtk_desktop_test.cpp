// velmora on a display: its windows are real windows, checked with the X
// tools a user's desktop would answer (xdotool, xwininfo, xprop). The test
// starts its own X server and window manager (gtk_desktop_fixture.hpp).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/json/parse.hpp"
#include "imaging/image_codec.hpp"
#include "program/gtk_desktop_fixture.hpp"
#include "platform/graphics_devices.hpp"
#include "skills/fake_github.hpp"
#include "support/process_table.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support/process_tree.hpp"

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

TEST_F(GtkDesktopProgram, NoteWindowOpensInTheDavoresPageProcessStaysOnTopAndCloses) {
  ASSERT_TRUE(run_->call("show_note_window", {{"label", "note_1"}}).ok);
  const std::string note = window_id("note_1");
  ASSERT_FALSE(note.empty()) << run_->err();
  EXPECT_TRUE(eventually([&] { return geometry(note).viewable; }));

  // The application's windows (the davore, the note, the hidden declared
  // ones) show their own pages from one page process.
  const std::string main = window_id("main");
  ASSERT_TRUE(eventually([&] { return geometry(main).viewable; }));
  EXPECT_TRUE(eventually([&] { return page_text(main).find("window main") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return page_text(note).find("window note_1") != std::string::npos; }));
  const std::vector<pid_t> pages = page_processes_below(run_->pid());
  ASSERT_EQ(pages.size(), 1u);
  // Where GL is drawn in software, that process paints on the processor.
  const std::string environment = read_file_text("/proc/" + std::to_string(pages[0]) + "/environ");
  ASSERT_FALSE(environment.empty());
  EXPECT_EQ(environment.find(std::string("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1") + '\0') != std::string::npos,
            platform::gl_drawn_in_software(platform::process_environment()));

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

// The plug-in surface opens on the launch page the harness serves on a port
// it chose: the real web view shows the page the address names. It is a part
// of the davore's window, which stays on top once the user has signed in:
// owned by it, above it where the pointer finds it, and moving with it.
TEST_F(GtkDesktopProgram, ThePluginSurfaceShowsTheLaunchPageTheHarnessServes) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  ASSERT_TRUE(run_->call("set_main_login_gate_active", {{"active", false}}).ok);
  ASSERT_TRUE(eventually([&] { return has_state(main, "_NET_WM_STATE_ABOVE"); }));
  const BridgeAnswer opened = run_->call("desktop_harness_capability", {{"request", {{"operation", "plugin_ui_open"}}}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_EQ(opened.value, Json({{"opened", true}}));
  ASSERT_TRUE(run_->call("workbench_plugin_surface",
                         {{"request", {{"operation", "bounds"},
                                       {"bounds", {{"x", 20}, {"y", 20}, {"width", 420}, {"height", 300}}}}}})
                  .ok);
  const std::string surface = window_id("davore-harness-plugin-surface");
  ASSERT_FALSE(surface.empty()) << run_->err();
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = page_text(surface);
    return shown.find("已安装的插件") != std::string::npos;
  })) << shown;
  EXPECT_NE(shown.find("尚未安装插件。"), std::string::npos) << shown;

  EXPECT_EQ(transient_for(surface), main) << x({"xprop", "-id", surface});
  const auto in_place = [&] { return shown_in(surface, main, 20, 20, 420, 300); };
  EXPECT_TRUE(eventually(in_place)) << x({"xwininfo", "-id", surface});
  const Geometry before = geometry(main);
  (void)x({"xdotool", "windowmove", "--sync", main, std::to_string(before.x - 150), std::to_string(before.y)});
  EXPECT_TRUE(eventually([&] { return geometry(main).x == before.x - 150 && in_place(); }))
      << x({"xwininfo", "-id", surface});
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
  EXPECT_EQ(painted_screen_capture_fault(1600, 1000), "");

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
  const auto cut = imaging::decode_image_file(file, velmora::test::kept());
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
  EXPECT_EQ(painted_screen_capture_fault(800, 500), "");
}

// The pet floats above the other windows, see-through, out of the taskbar and
// without a frame, 24 pixels from the work area's right and bottom edges; a drag the
// page starts while the mouse button is down moves it with the mouse.
TEST_F(GtkDesktopProgram, ThePetWindowFloatsFramelessAndMovesWithTheMouse) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  const std::string pet = show_pet();
  ASSERT_FALSE(pet.empty()) << run_->err();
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
  EXPECT_TRUE(follows_the_mouse(pet, before)) << x({"xwininfo", "-id", pet});
  (void)x({"xdotool", "mouseup", "1"});
}

// The window manager holds the pointer while it handles a click on a window,
// and hands the press on to the window after: a drag asked for meanwhile
// waits until no other application holds the pointer, then moves the pet.
// (Asked while the pointer was held, the window system's move found it
// grabbed and never started.)
TEST_F(GtkDesktopProgram, APetDragAskedWhileAnotherApplicationHoldsThePointerWaitsForIt) {
  ASSERT_FALSE(window_id("main").empty()) << run_->err();
  const std::string pet = show_pet();
  ASSERT_FALSE(pet.empty()) << run_->err();
  Geometry before;
  ASSERT_TRUE(eventually([&] {
    before = geometry(pet);
    return before.x == 1600 - 120 - 24 && before.y == 1000 - 120 - 24;
  })) << x({"xwininfo", "-id", pet});
  auto holder = std::make_unique<BackgroundProcess>(std::vector<std::string>{POINTER_HOLDER_PROGRAM}, x_env());
  ASSERT_EQ(holder->read_line(), "ready") << holder->err();
  (void)x({"xdotool", "mousemove", std::to_string(before.x + 60), std::to_string(before.y + 60), "mousedown", "1"});
  auto drag = std::async(std::launch::async,
                         [&] { return run_->call("desktop_pet_drag", Json::object(), "desktop-pet"); });
  // Nothing tells when the call is waiting; a call not yet made when the
  // pointer comes free only finds it free.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.reset();  // its connection closes, and its grab with it
  const BridgeAnswer answer = drag.get();
  EXPECT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(follows_the_mouse(pet, before)) << x({"xwininfo", "-id", pet});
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

// --- The window commands, as the window system reports them

// One window command and what the display must show after it: `holds` gets
// the window's geometry before the command and now.
struct WindowStep {
  std::string command;
  Json args;
  std::function<bool(const Geometry& before, const Geometry& now)> holds;
};

class GtkWindowCommands : public GtkDesktopProgram {
 protected:
  // Runs each step from window `caller` and checks window `label` after it.
  void run_steps(const std::string& label, const std::string& caller, const std::vector<WindowStep>& steps) {
    const std::string id = window_id(label);
    ASSERT_FALSE(id.empty()) << run_->err();
    for (const WindowStep& step : steps) {
      ASSERT_TRUE(eventually([&] { return geometry(id).viewable; })) << step.command;
      const Geometry before = geometry(id);
      const BridgeAnswer answer = run_->call(step.command, step.args, caller);
      ASSERT_TRUE(answer.ok) << step.command << " " << step.args.dump() << ": " << answer.error();
      EXPECT_TRUE(eventually([&] { return step.holds(before, geometry(id)); }, std::chrono::seconds(10)))
          << step.command << " " << step.args.dump() << "\n" << x({"xwininfo", "-id", id});
    }
  }

  // The davore, shown and placed by its first opening.
  std::string shown_davore() {
    const std::string main = window_id("main");
    EXPECT_FALSE(main.empty()) << run_->err();
    EXPECT_TRUE(eventually([&] { return geometry(main).viewable; })) << run_->err();
    return main;
  }
};

bool sized(const Geometry& now, int width, int height) { return now.width == width && now.height == height; }
int right_edge(const Geometry& g) { return g.x + g.width; }

TEST_F(GtkWindowCommands, DavoreResizingAndGeometryCommandsMoveTheRealWindow) {
  const std::string main = shown_davore();
  ASSERT_FALSE(main.empty());
  // The screen is 1600 x 1000 at scale 1, and the window manager keeps no
  // part of it for panels: the work area is the whole screen.
  run_steps("main", "main", {
      {"resize_davore", {{"width", 900}, {"height", 640}},
       [](const Geometry& before, const Geometry& now) {
         return sized(now, 900, 640) && right_edge(now) == right_edge(before);
       }},
      {"resize_davore_at_right", {{"width", 900}, {"height", 600}, {"rightEdge", 1500}},
       [](const Geometry&, const Geometry& now) { return sized(now, 900, 600) && right_edge(now) == 1500; }},
      {"resize_davore_from_right", {{"width", 1000}, {"height", 600}},
       [](const Geometry& before, const Geometry& now) { return sized(now, 1000, 600) && now.x == before.x; }},
      {"resize_davore_anchored", {{"rightAnchorPx", 1400}, {"topAnchorPx", 50}, {"widthPx", 880}, {"heightPx", 560}},
       [](const Geometry&, const Geometry& now) { return sized(now, 880, 560) && now.x == 520 && now.y == 50; }},
      {"sync_davore_bounds", {{"width", 950}, {"height", 600}},
       [](const Geometry& before, const Geometry& now) {
         return sized(now, 950, 600) && right_edge(now) == right_edge(before);
       }},
      {"move_current_window_by", {{"dx", 40}, {"dy", 25}},
       [](const Geometry& before, const Geometry& now) { return now.x == before.x + 40 && now.y == before.y + 25; }},
      {"drag_window", {{"dx", -30}, {"dy", 10}},
       [](const Geometry& before, const Geometry& now) { return now.x == before.x - 30 && now.y == before.y + 10; }},
      {"update_bounds", {{"width", 900}, {"height", 620}, {"keepRight", true}},
       [](const Geometry& before, const Geometry& now) {
         return sized(now, 900, 620) && right_edge(now) == right_edge(before) && now.y == before.y;
       }},
      {"sys_update_bounds", {{"width", 910}, {"height", 630}, {"keepRight", true}},
       [](const Geometry&, const Geometry& now) { return sized(now, 910, 630) && right_edge(now) == 1600; }},
      {"drag_window", {{"dx", -200}, {"dy", 0}},
       [](const Geometry& before, const Geometry& now) { return now.x == before.x - 200; }},
      {"resize_current_window", {{"width", 1000}, {"height", 700}},
       [](const Geometry&, const Geometry& now) { return sized(now, 920, 700); }},
      {"snap_to_right", {{"width", 880}, {"height", 600}},
       [](const Geometry&, const Geometry& now) { return sized(now, 880, 600) && right_edge(now) == 1600; }},
      {"enter_snip_mode", Json::object(),
       [](const Geometry&, const Geometry& now) { return now.x == 0 && now.y == 0 && sized(now, 1600, 1000); }},
      {"exit_snip_mode", Json::object(),
       [](const Geometry&, const Geometry& now) { return sized(now, 880, 600) && right_edge(now) == 1600; }},
      // Last: an animation's frames can reach the program after the display
      // already shows its last one, and snip mode saves the size the program
      // knows.
      {"animate_current_window_resize", {{"width", 890}, {"height", 610}, {"durationMs", 60}},
       [](const Geometry&, const Geometry& now) { return sized(now, 890, 610); }},
  });
  // Its round corners follow its size: the bottom-right corner pixel of the
  // new size lets the pointer through, a point a little inside does not.
  const Geometry now = geometry(main);
  EXPECT_TRUE(eventually([&] { return passes_pointer_at(main, now.width - 2, now.height - 2); }));
  EXPECT_FALSE(passes_pointer_at(main, now.width - 40, now.height - 40));

  const BridgeAnswer edge = run_->call("get_davore_right_edge");
  ASSERT_TRUE(edge.ok) << edge.error();
  EXPECT_EQ(edge.value.get<double>(), right_edge(geometry(main)));

  // The window manager keeps a window that grows past the screen's right
  // edge on the screen: the size is what the command asked for, and the
  // davore's right edge is where the display put it.
  const BridgeAnswer grown = run_->call("resize_current_window", {{"width", 920}, {"height", 600}});
  EXPECT_TRUE(grown.ok) << grown.error();
  // The window manager may move the window back on the screen a moment
  // after it took the new size.
  ASSERT_TRUE(eventually([&] {
    const Geometry settled = geometry(main);
    return settled.width == 920 && right_edge(settled) == 1600;
  })) << x({"xwininfo", "-id", main});
  const BridgeAnswer kept = run_->call("get_davore_right_edge");
  ASSERT_TRUE(kept.ok) << kept.error();
  EXPECT_EQ(kept.value.get<double>(), right_edge(geometry(main)));

  // A size the display cannot have is refused with the command's own error.
  const BridgeAnswer refused = run_->call(
      "resize_davore_anchored", {{"rightAnchorPx", 1400}, {"topAnchorPx", 50}, {"widthPx", 0}, {"heightPx", 560}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "抽屉缩放尺寸无效");
}

// One command and a condition on window `id` that the display must report after it.
struct FlagStep {
  std::string command;
  Json args;
  std::string caller;
  std::string what;
  std::function<bool(const std::string& id)> holds;
};

TEST_F(GtkWindowCommands, DavoreWindowFlagsReachTheWindowManager) {
  const std::string main = shown_davore();
  ASSERT_FALSE(main.empty());
  const auto state = [this](const std::string& name, bool on) {
    return [this, name, on](const std::string& id) { return has_state(id, name) == on; };
  };
  // A window the user may not resize tells the window manager a maximum
  // size equal to its minimum size.
  const auto resizable = [this](bool on) {
    return [this, on](const std::string& id) {
      const std::string hints = x({"xprop", "-id", id, "WM_NORMAL_HINTS"});
      std::smatch min;
      std::smatch max;
      const bool fixed = std::regex_search(hints, min, std::regex(R"(minimum size: (\d+) by (\d+))")) &&
                         std::regex_search(hints, max, std::regex(R"(maximum size: (\d+) by (\d+))")) &&
                         min[1] == max[1] && min[2] == max[2];
      return fixed != on;
    };
  };
  const auto passes_pointer = [this](bool on) {
    return [this, on](const std::string& id) {
      const Geometry at = geometry(id);
      return passes_pointer_at(id, at.width / 2, at.height / 2) == on;
    };
  };

  // The panel as it is first shown: transparent (a visual with an alpha
  // channel), without decorations, outside the taskbar, not resizable, its
  // corners cut round (a click on the corner pixel reaches what lies below,
  // one in the middle reaches the davore).
  EXPECT_NE(x({"xwininfo", "-id", main}).find("Depth: 32"), std::string::npos);
  EXPECT_TRUE(std::regex_search(x({"xprop", "-id", main, "_MOTIF_WM_HINTS"}), std::regex(R"(= 0x2, 0x0, 0x0)")))
      << x({"xprop", "-id", main, "_MOTIF_WM_HINTS"});
  EXPECT_TRUE(has_state(main, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(resizable(false)(main)) << x({"xprop", "-id", main, "WM_NORMAL_HINTS"});
  EXPECT_TRUE(eventually([&] { return passes_pointer_at(main, 1, 1); }));
  EXPECT_FALSE(passes_pointer_at(main, 40, 40));

  const std::vector<FlagStep> steps = {
      {"set_main_workbench_active", {{"active", true}}, "main", "an ordinary window in the taskbar",
       [&](const std::string& id) {
         return state("_NET_WM_STATE_SKIP_TASKBAR", false)(id) && resizable(true)(id) &&
                state("_NET_WM_STATE_ABOVE", false)(id);
       }},
      {"set_main_workbench_active", {{"active", false}}, "main", "the panel again",
       [&](const std::string& id) { return state("_NET_WM_STATE_SKIP_TASKBAR", true)(id) && resizable(false)(id); }},
      {"set_topmost", {{"topmost", true}}, "main", "not on top while the login gate is up",
       state("_NET_WM_STATE_ABOVE", false)},
      {"set_main_login_gate_active", {{"active", false}}, "main", "on top once the gate is lifted",
       state("_NET_WM_STATE_ABOVE", true)},
      {"set_topmost", {{"topmost", false}}, "main", "let go", state("_NET_WM_STATE_ABOVE", false)},
      {"toggle_pin", {{"pinned", false}}, "main", "the panel's flags again", state("_NET_WM_STATE_ABOVE", true)},
      {"set_davore_pass_through", {{"ignore", true}}, "main", "clicks pass through", passes_pointer(true)},
      {"set_ignore_mouse", {{"ignore", false}}, "main", "clicks reach it again", passes_pointer(false)},
      {"close_davore", Json::object(), "main", "hidden", [&](const std::string& id) { return !geometry(id).viewable; }},
      {"open_davore", {{"width", 900}, {"height", 640}}, "main", "shown at the work area's right edge",
       [&](const std::string& id) {
         const Geometry now = geometry(id);
         return now.viewable && sized(now, 900, 640) && right_edge(now) == 1600;
       }},
  };
  for (const FlagStep& step : steps) {
    const BridgeAnswer answer = run_->call(step.command, step.args, step.caller);
    ASSERT_TRUE(answer.ok) << step.command << ": " << answer.error();
    EXPECT_TRUE(eventually([&] { return step.holds(main); }, std::chrono::seconds(10)))
        << step.command << " " << step.args.dump() << ": " << step.what << "\n"
        << x({"xprop", "-id", main, "_NET_WM_STATE", "WM_NORMAL_HINTS"}) << x({"xwininfo", "-id", main});
  }
}

TEST_F(GtkWindowCommands, NoteWindowsArePlacedSizedAndClosedOnTheDisplay) {
  ASSERT_FALSE(shown_davore().empty());
  ASSERT_TRUE(run_->call("show_note_window", {{"label", "note_3"},
                                              {"x", 100},
                                              {"y", 120},
                                              {"width", 300},
                                              {"height", 200},
                                              {"topmost", true}})
                  .ok);
  const std::string note = window_id("note_3");
  ASSERT_FALSE(note.empty()) << run_->err();
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(note);
    return now.viewable && now.x == 100 && now.y == 120 && sized(now, 300, 200);
  })) << x({"xwininfo", "-id", note});
  // A note is a transparent window without decorations, outside the
  // taskbar, here on top, and it takes the focus.
  EXPECT_TRUE(eventually([&] { return has_state(note, "_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(has_state(note, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_NE(x({"xwininfo", "-id", note}).find("Depth: 32"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return x({"xdotool", "getactivewindow"}).find(note) == 0; }));

  run_steps("note_3", "note_3", {
      {"resize_current_window", {{"width", 10}, {"height", 10}},
       [](const Geometry&, const Geometry& now) { return sized(now, 48, 48); }},
      {"resize_current_window", {{"width", 1000}, {"height", 100}},
       [](const Geometry&, const Geometry& now) { return sized(now, 1000, 100); }},
      {"move_current_window_by", {{"dx", 15}, {"dy", -20}},
       [](const Geometry& before, const Geometry& now) { return now.x == before.x + 15 && now.y == before.y - 20; }},
  });

  // A second note dragged to within a few pixels of the first snaps to its edge.
  ASSERT_TRUE(run_->call("show_note_window", {{"label", "note_4"}, {"x", 400}, {"y", 400}, {"width", 200},
                                              {"height", 150}}).ok);
  const std::string second = window_id("note_4");
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(eventually([&] { return geometry(second).viewable && geometry(second).x == 400; }));
  const Geometry first = geometry(note);
  const BridgeAnswer snapped =
      run_->call("move_current_window_by", {{"dx", first.x - 400 + 3}, {"dy", first.y + first.height - 400 + 2}},
                 "note_4");
  ASSERT_TRUE(snapped.ok) << snapped.error();
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(second);
    return now.x == first.x && now.y == first.y + first.height;
  })) << x({"xwininfo", "-id", second});

  // A numbered note above 2 is hidden and then closed: its window goes.
  ASSERT_TRUE(run_->call("hide_note_window", {{"label", "note_3"}}).ok);
  EXPECT_TRUE(eventually([&] { return x({"xwininfo", "-id", note}).find("IsViewable") == std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return x({"xprop", "-id", note, "WM_WINDOW_ROLE"}).find("note_3") == std::string::npos; }));
}

TEST_F(GtkWindowCommands, SnipWindowCoversTheScreenAndIsParkedAgain) {
  const std::string main = shown_davore();
  ASSERT_FALSE(main.empty());
  const BridgeAnswer shown = run_->call("show_snip_window");
  ASSERT_TRUE(shown.ok) << shown.error();
  const std::string snip = window_id("snip");
  ASSERT_FALSE(snip.empty());
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(snip);
    return now.viewable && now.x == 0 && now.y == 0 && sized(now, 1600, 1000);
  })) << x({"xwininfo", "-id", snip});
  EXPECT_TRUE(has_state(snip, "_NET_WM_STATE_ABOVE"));
  EXPECT_NE(x({"xwininfo", "-id", snip}).find("Depth: 32"), std::string::npos);
  // The davore lets the pointer through to the snip window above it.
  EXPECT_TRUE(eventually([&] { return !passes_pointer_at(snip, 800, 500); }));

  ASSERT_TRUE(run_->call("hide_snip_window").ok);
  EXPECT_TRUE(eventually([&] { return !geometry(snip).viewable; }));
  // The davore takes the mouse again.
  EXPECT_TRUE(eventually([&] {
    const Geometry main_now = geometry(main);
    return !passes_pointer_at(main, main_now.width / 2, main_now.height / 2);
  }));
}

// GTK told to draw every window at twice its size (as on a monitor of
// scale 2): the commands' logical pixels become twice as many of the
// window system's pixels.
class GtkWindowCommandsAtScale2 : public GtkWindowCommands {
 protected:
  GtkWindowCommandsAtScale2() { screen_ = "3200x2000x24"; }
  void SetUp() override {
    home_.extra["GDK_SCALE"] = "2";
    GtkWindowCommands::SetUp();
  }
};

TEST_F(GtkWindowCommandsAtScale2, LogicalSizesAndMovesArePhysicalPixelsTimesTheScale) {
  ASSERT_FALSE(shown_davore().empty());
  run_steps("main", "main", {
      {"resize_davore", {{"width", 900}, {"height", 640}},
       [](const Geometry& before, const Geometry& now) {
         return sized(now, 1800, 1280) && right_edge(now) == right_edge(before);
       }},
      {"move_current_window_by", {{"dx", -40}, {"dy", 25}},
       [](const Geometry& before, const Geometry& now) { return now.x == before.x - 80 && now.y == before.y + 50; }},
      {"resize_davore_anchored", {{"rightAnchorPx", 3000}, {"topAnchorPx", 100}, {"widthPx", 1800}, {"heightPx", 1200}},
       [](const Geometry&, const Geometry& now) { return sized(now, 1800, 1200) && now.x == 1200 && now.y == 100; }},
  });
  ASSERT_TRUE(run_->call("show_note_window",
                         {{"label", "note_1"}, {"x", 100}, {"y", 120}, {"width", 300}, {"height", 200}})
                  .ok);
  const std::string note = window_id("note_1");
  ASSERT_FALSE(note.empty());
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(note);
    return now.viewable && now.x == 200 && now.y == 240 && sized(now, 600, 400);
  })) << x({"xwininfo", "-id", note});
}

// --- The two-button message

// A skill installed from outside a conversation asks the user first; on the
// GTK desktop the question is GTK's own message dialog in velmora's process
// (nothing here offers zenity or kdialog), answered with the keyboard.
class GtkMessageDialogProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    repo_.write("SKILL.md", "---\nname: notes\ndescription: Keeps notes\n---\nWrite notes.\n");
    repo_.commit();
    github_.add("owner/notes", repo_);
    home_.extra["VELMORA_GITHUB_BASE"] = github_.origin();
    GtkDesktopProgram::SetUp();
  }

  // The message dialog velmora shows now; empty when none.
  std::string shown_dialog() const {
    std::istringstream found(x({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(run_->pid()),
                                "--name", "GitHub Skills"}));
    std::string id;
    std::getline(found, id);
    return id;
  }

  // The message dialog velmora shows, once it shows.
  std::string message_dialog() const {
    std::string id;
    eventually([&] { return !(id = shown_dialog()).empty(); });
    return id;
  }

  GitRepo repo_;
  FakeGithub github_;
};

TEST_F(GtkMessageDialogProgram, TheUserAnswersTheQuestionInAGtkMessageDialog) {
  ASSERT_FALSE(window_id("main").empty());
  // Each install asks about a fresh preview: an answer uses its preview up.
  const auto install = [&](int round) {
    const Json preview = run_->call_ok(
        "github_skills_request",
        {{"requestId", "inspect-000" + std::to_string(round)},
         {"request", {{"operation", "inspect"}, {"source", {{"url", github_.origin() + "/owner/notes"}}}}}});
    return run_->call("github_skills_request", {{"requestId", "install-000" + std::to_string(round)},
                                                {"request",
                                                 {{"operation", "install"},
                                                  {"preview_id", preview["previewId"]},
                                                  {"skill_id", preview["candidates"][0]["id"]},
                                                  {"action", "install"}}}});
  };
  // The answer of each key stroke: Enter on the first button ("no", the
  // default), then Tab to the second ("yes") and Enter.
  const std::vector<std::pair<std::vector<std::string>, bool>> answers = {{{"Return"}, false},
                                                                          {{"Tab", "Return"}, true}};
  int round = 0;
  for (const auto& [strokes, accepted] : answers) {
    BridgeAnswer answer;
    std::thread asking([&, number = ++round] { answer = install(number); });
    const std::string dialog = message_dialog();
    EXPECT_FALSE(dialog.empty()) << run_->err();
    if (!dialog.empty()) {
      EXPECT_NE(x({"xprop", "-id", dialog, "_NET_WM_NAME"}).find("本地操作确认"), std::string::npos);
      keys(dialog, strokes);
    }
    asking.join();
    if (accepted) {
      EXPECT_TRUE(answer.ok) << answer.error();
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_TRUE(answer.error().starts_with("用户拒绝了技能操作")) << answer.error();
    }
    EXPECT_TRUE(eventually([&] { return shown_dialog().empty(); })) << x({"xwininfo", "-id", shown_dialog()});
  }
}

// --- Web view hooks

// The recharge shop is an outside page on 127.0.0.1: its window logs the
// page's navigations as WebKit reports them, and a link the user clicks
// that asks for a new window opens the payment window through the
// new-window request.
class GtkWebViewHooksProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    shop_.route("GET", "/shop",
                ScriptedResponse{.headers = {{"Content-Type", "text/html"}},
                                 .body = "<html><head><script>window.__velmoraNative = {receive: function() "
                                         "{ fetch('/heard'); }};</script></head>"
                                         "<body style='margin:0'><a href='" + shop_.url("/pay") +
                                         "' target='_blank' style='display:block;position:fixed;"
                                         "left:0;top:0;right:0;bottom:0'>pay</a></body></html>"});
    shop_.route("GET", "/pay",
                ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html><body>paying</body></html>"});
    home_.extra["VELMORA_RECHARGE_SHOP_URL"] = shop_.url("/shop");
    GtkDesktopProgram::SetUp();
  }

  std::string recharge_log() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.data(), error)) {
      if (!entry.is_regular_file() || entry.path().filename().string().find("recharge") == std::string::npos) continue;
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  LoopbackHttpServer shop_;
};

TEST_F(GtkWebViewHooksProgram, NavigationsAndNewWindowRequestsReachTheWindowsHandlers) {
  ASSERT_FALSE(window_id("main").empty());
  const BridgeAnswer opened = run_->call("open_credit_recharge_window");
  ASSERT_TRUE(opened.ok) << opened.error();
  const std::string shop = window_id("credit_recharge");
  ASSERT_FALSE(shop.empty()) << run_->err();
  std::string log;
  EXPECT_TRUE(eventually([&] {
    log = recharge_log();
    return log.find("page Started window=credit_recharge host=127.0.0.1") != std::string::npos &&
           log.find("page Finished window=credit_recharge host=127.0.0.1") != std::string::npos;
  })) << log;

  // An outside page hears none of the application's events, even where it
  // takes the application's receiver name: the davore's page hears this one.
  ASSERT_TRUE(run_->call("open_davore", {{"width", 900}, {"height", 640}}).ok);
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = page_text(window_id("main"));
    return shown.find("davore-opened") != std::string::npos;
  })) << shown;
  for (const RecordedRequest& request : shop_.requests()) EXPECT_NE(request.path, "/heard");

  // The user clicks the link: the shop asks for a new window, and the
  // application opens its payment window.
  ASSERT_TRUE(eventually([&] { return geometry(shop).viewable; }));
  (void)x({"xdotool", "windowactivate", "--sync", shop});
  bool asked = false;
  for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
    (void)x({"xdotool", "mousemove", "--window", shop, "40", "40", "click", "1"});
    asked = eventually([&] { return recharge_log().find("payment popup host=127.0.0.1") != std::string::npos; },
                       std::chrono::seconds(10));
  }
  EXPECT_TRUE(asked) << recharge_log();
  EXPECT_FALSE(window_id("credit_recharge_payment_1").empty()) << recharge_log();
  // The payment window shows the pop-up's page.
  EXPECT_TRUE(eventually([&] {
    return recharge_log().find("page Finished window=credit_recharge_payment_1 host=127.0.0.1") != std::string::npos;
  })) << recharge_log();
  // WebKit opened no window of its own: the pop-up's page was asked for once,
  // by the payment window.
  EXPECT_EQ(std::ranges::count_if(shop_.requests(), [](const RecordedRequest& r) { return r.path == "/pay"; }), 1);
  for (const RecordedRequest& request : shop_.requests()) EXPECT_NE(request.path, "/heard");
}

// Files another program drags over the davore and drops reach the front end
// as one native-drop of their paths, whatever their kind.
TEST_F(GtkDesktopProgram, FilesDroppedFromAnotherProgramReachThePageAsPaths) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  TempDir files;
  const auto video = files.path() / "clip one.mp4";
  const auto document = files.path() / "paper.pdf";
  std::ofstream(video) << "not really a video";
  std::ofstream(document) << "%PDF-1.4";
  const auto page = run_->open_events();

  const std::string source = start_peer({"source", video.string(), document.string()}, 1420, 820);
  ASSERT_FALSE(source.empty()) << peer_->err();
  ASSERT_TRUE(eventually([&] { return geometry(source).x >= 1400; })) << x({"xwininfo", "-id", source});
  // The davore takes the drag (it reports where the pointer is) before
  // the button lets go.
  const Json frame = drag_onto(source, main, *page);
  ASSERT_EQ(frame.value("event", ""), "native-drop") << run_->err();
  EXPECT_EQ(frame["payload"]["source"], "main");
  EXPECT_EQ(frame["payload"]["paths"], Json::array({std::filesystem::canonical(video).string(),
                                                    std::filesystem::canonical(document).string()}));
  EXPECT_TRUE(frame["payload"]["drop_position"].is_array());
}

// start_file_drag drags the files from the pointer's place, the left
// button held, to another program, which receives them as a file list when
// the button lets go; the call answers once the drag ended, other calls
// being answered meanwhile, and a drag ended
// with Escape, or by coming back into the davore, answers the same. With no
// button held the drag ends at once, dropping nothing.
TEST_F(GtkDesktopProgram, FilesDraggedOutReachAnotherProgram) {
  const std::string main = davore_window();
  ASSERT_FALSE(main.empty()) << run_->err();
  TempDir files;
  const auto picture = files.path() / "a picture.png";
  std::ofstream(picture) << "png";
  const std::string uri = "file://" + std::filesystem::canonical(files.path()).string() + "/a%20picture.png";
  const std::string target = start_peer({"target"}, 1420, 820);
  ASSERT_FALSE(target.empty()) << peer_->err();
  ASSERT_TRUE(eventually([&] { return geometry(target).x >= 1400; })) << x({"xwininfo", "-id", target});
  const auto [home_x, home_y] = centre(geometry(main));
  const auto [drop_x, drop_y] = centre(geometry(target));
  (void)x({"xdotool", "mousemove", std::to_string(home_x), std::to_string(home_y)});

  const auto at_once = std::chrono::steady_clock::now();
  const BridgeAnswer unheld = run_->call("start_file_drag", {{"paths", {picture.string()}}});
  EXPECT_TRUE(unheld.ok && unheld.value.is_null()) << unheld.error();
  // Held, it would wait for some later click anywhere on the screen.
  EXPECT_LE(std::chrono::steady_clock::now() - at_once, scaled(std::chrono::seconds(5)));
  EXPECT_FALSE(peer_->read_line(std::chrono::milliseconds(200))) << "a drag with no button drops nothing";

  (void)x({"xdotool", "mousedown", "1"});
  auto dragged = std::async(std::launch::async, [&] { return run_->call("start_file_drag", {{"paths", {picture.string()}}}); });
  // The drag holds the pointer from when it starts: the target hears of it
  // at the first move after that.
  std::optional<std::string> heard;
  for (int attempt = 0; attempt < 60 && heard != "over"; ++attempt) {
    (void)x({"xdotool", "mousemove", std::to_string(drop_x + attempt % 2), std::to_string(drop_y)});
    heard = peer_->read_line(std::chrono::milliseconds(500));
  }
  if (heard != "over") {
    (void)run_->stop();  // ends the drag, so the call answers
    FAIL() << "the drag never reached the other program: " << run_->err();
  }
  // The drag holds no other call: inline commands, a window's among them,
  // are answered while the button is still held.
  EXPECT_EQ(calls_answered_meanwhile(*run_,
                                     {{"path_kind", {{"path", files.path().string()}}},
                                      {"get_davore_right_edge", Json::object()}},
                                     "the drag"),
            "");
  EXPECT_EQ(dragged.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before the drop";
  (void)x({"xdotool", "mouseup", "1"});
  std::vector<std::string> received;
  while (received.size() < 2) {
    const auto line = peer_->read_line();
    if (!line) break;
    received.push_back(*line);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"text/uri-list " + uri + "|", "x-special/gnome-copied-files copy|" + uri}));
  const BridgeAnswer answer = dragged.get();
  EXPECT_TRUE(answer.ok && answer.value.is_null()) << answer.error();

  // Escape ends a drag without a drop; the call answers as for a drop.
  (void)x({"xdotool", "mousemove", std::to_string(home_x), std::to_string(home_y), "mousedown", "1"});
  auto cancelled = std::async(std::launch::async, [&] { return run_->call("start_file_drag", {{"paths", {picture.string()}}}); });
  for (int attempt = 0; attempt < 150 && cancelled.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready;
       ++attempt) {
    (void)x({"xdotool", "key", "Escape"});
  }
  // Ending the program ends a drag still under way, so the call answers.
  if (cancelled.wait_for(std::chrono::seconds(0)) != std::future_status::ready) (void)run_->stop();
  const BridgeAnswer escaped = cancelled.get();
  EXPECT_TRUE(escaped.ok && escaped.value.is_null()) << escaped.error();
  (void)x({"xdotool", "mouseup", "1"});

  // Another application holding the pointer as the button goes down (a
  // window manager handling the press) only delays the drag: it starts once
  // the pointer is free, and Escape ends it as before.
  auto holder = std::make_unique<BackgroundProcess>(std::vector<std::string>{POINTER_HOLDER_PROGRAM}, x_env());
  ASSERT_EQ(holder->read_line(), "ready") << holder->err();
  (void)x({"xdotool", "mousedown", "1"});
  auto delayed = std::async(std::launch::async, [&] { return run_->call("start_file_drag", {{"paths", {picture.string()}}}); });
  // Nothing tells when the call is waiting; a call made after the pointer
  // came free only finds it free.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.reset();  // its connection closes, and its grab with it
  for (int attempt = 0; attempt < 150 && delayed.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready;
       ++attempt) {
    (void)x({"xdotool", "key", "Escape"});
  }
  if (delayed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) (void)run_->stop();
  const BridgeAnswer waited = delayed.get();
  EXPECT_TRUE(waited.ok && waited.value.is_null()) << waited.error();
  (void)x({"xdotool", "mouseup", "1"});

  // A drag that left the davore and comes back into it is cancelled, with
  // no key and the button still held: the pointer goes out and in until
  // the call answers.
  (void)x({"xdotool", "mousedown", "1"});
  auto returned = std::async(std::launch::async, [&] { return run_->call("start_file_drag", {{"paths", {picture.string()}}}); });
  for (int attempt = 0; attempt < 150 && returned.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready;
       ++attempt) {
    const auto [to_x, to_y] = attempt % 2 == 0 ? std::pair{home_x, home_y} : std::pair{drop_x, drop_y};
    (void)x({"xdotool", "mousemove", std::to_string(to_x), std::to_string(to_y)});
  }
  if (returned.wait_for(std::chrono::seconds(0)) != std::future_status::ready) (void)run_->stop();
  const BridgeAnswer home = returned.get();
  EXPECT_TRUE(home.ok && home.value.is_null()) << home.error();
  (void)x({"xdotool", "mouseup", "1"});
  EXPECT_FALSE(peer_->read_line(std::chrono::milliseconds(200))) << "a cancelled drag drops nothing";
}

// A workbench tab on the display shows real pages: it loads from a loopback
// server (which sees the request), reports a refused connection with the
// user's text, goes back, and its layout is read from its own page.
TEST_F(GtkDesktopProgram, AWorkbenchTabLoadsRealPagesAndReadsTheirLayout) {
  const std::string tab = "0f8fad5b-d9cb-469f-a165-70867728950e";
  LoopbackHttpServer server;
  const auto page = [](const std::string& title) {
    return ScriptedResponse{
        .headers = {{"Content-Type", "text/html; charset=utf-8"}},
        .body = "<!doctype html><html><head><title>" + title +
                "</title></head><body style='margin:0'><main style='display:flex;gap:8px;height:200px'>"
                "<button>One</button><nav role='navigation' style='width:120px;height:40px'></nav></main>"
                "</body></html>"};
  };
  server.route("GET", "/first", page("first"));
  server.route("GET", "/second", page("second"));
  const std::string first = server.url("/first");
  const std::string second = server.url("/second");
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";

  // The navigation events every window hears.
  HeardEvents events(*run_);
  const auto reported = [&](const Json& expected, std::ptrdiff_t times = 1) {
    return eventually(
        [&] { return std::ranges::count(events.payloads("workbench-browser-navigation"), expected) >= times; });
  };
  const auto seen = [&] { return Json(events.payloads("workbench-browser-navigation")).dump(); };
  const auto navigation = [&](const std::string& url, bool loading, bool committed, const Json& error) {
    return Json{{"tab", tab}, {"url", url}, {"loading", loading}, {"committed", committed}, {"error", error}};
  };
  const auto call_tab = [&](const Json& request) {
    return run_->call("workbench_browser_tab", {{"tab", tab}, {"request", request}});
  };

  ASSERT_TRUE(open_davore_heard_by(events));

  ASSERT_TRUE(call_tab({{"operation", "open"},
                        {"url", first},
                        {"bounds", {{"x", 20}, {"y", 30}, {"width", 400}, {"height", 300}}}})
                  .ok)
      << run_->err();
  EXPECT_TRUE(reported(navigation(first, true, false, nullptr)));
  EXPECT_TRUE(reported(navigation(first, false, true, nullptr))) << seen() << run_->err();
  EXPECT_TRUE(std::ranges::any_of(server.requests(), [](const RecordedRequest& one) { return one.path == "/first"; }));
  ASSERT_FALSE(window_id("workbench-browser-" + tab).empty());

  ASSERT_TRUE(call_tab({{"operation", "navigate"}, {"url", second}}).ok);
  EXPECT_TRUE(reported(navigation(second, false, true, nullptr)));

  ASSERT_TRUE(call_tab({{"operation", "navigate"}, {"url", unreachable}}).ok);
  EXPECT_TRUE(eventually([&] {
    return std::ranges::any_of(events.payloads("workbench-browser-navigation"), [](const Json& one) {
      return one["loading"] == false && one["committed"] == false && one["error"] == "无法连接到网站";
    });
  })) << seen();

  // Back from the second page (the failed address never became one).
  ASSERT_TRUE(call_tab({{"operation", "back"}}).ok);
  ASSERT_TRUE(reported(navigation(first, false, true, nullptr), 2)) << seen();

  // The layout of the page the tab shows, bound to its address and origin.
  const auto read = run_->call("workbench_browser_page_structure", {{"tab", tab}, {"url", first}});
  ASSERT_TRUE(read.ok) << read.error();
  const Json structure = Json::parse(read.value.get<std::string>());
  EXPECT_EQ(structure["origin"], server.origin());
  EXPECT_EQ(structure["kind"], "rendered-page-layout");
  std::vector<std::string> tags;
  for (const Json& row : structure["elements"]) tags.push_back(row["tag"].get<std::string>());
  EXPECT_NE(std::ranges::find(tags, "main"), tags.end()) << structure.dump();
  EXPECT_NE(std::ranges::find(tags, "button"), tags.end()) << structure.dump();
  EXPECT_EQ(run_->call("workbench_browser_page_structure", {{"tab", tab}, {"url", second}}).error(),
            "网页已经切换，请重试");

  ASSERT_TRUE(call_tab({{"operation", "close"}}).ok);
  EXPECT_EQ(call_tab({{"operation", "reload"}}).error(), "浏览器标签已关闭");
  EXPECT_EQ(run_->stop().exit_code, 0);
}


// --- Pages of outside sites in windows: downloads, a tab's page engine

// A loopback site. The user keeps downloads in a folder of their own
// (user-dirs.dirs), which already holds a receipt. The recharge shop's page
// downloads a receipt of its own as it opens; a workbench tab's pages start
// downloads in every way a page can, report what the page engine lets them
// do, and show a feed card whose link covers a picture.
class GtkSitePagesProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    const auto attachment = [](const std::string& type, const std::string& name, const std::string& body) {
      return ScriptedResponse{
          .headers = {{"Content-Type", type}, {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
          .body = body};
    };
    const auto html = [](const std::string& head, const std::string& body) {
      return ScriptedResponse{.headers = {{"Content-Type", "text/html"}},
                              .body = "<!doctype html><html><head>" + head + "</head><body style='margin:0'>" + body +
                                      "</body></html>"};
    };
    site_.route("GET", "/shop", html("", "<a id='receipt' href='/receipt' download>receipt</a>"
                                         "<script>document.getElementById('receipt').click();</script>"));
    site_.route("GET", "/receipt", attachment("text/plain", "receipt.txt", kReceipt));
    // The tab refuses the link's download as it starts, which may be before
    // its request is sent: the page says when it has clicked.
    site_.route("GET", "/tab-save", html("", "<a id='save' href='/tab-link' download='tab-link.txt'>save</a>"
                                             "<script>document.getElementById('save').click();"
                                             "fetch('/tab-clicked');</script>"));
    site_.route("GET", "/tab-plain", html("", "<p>plain</p>"));
    site_.route("GET", "/tab-clicked", ScriptedResponse{.headers = {{"Content-Type", "text/plain"}}, .body = "ok"});
    site_.route("GET", "/tab-link", attachment("text/plain", "tab-link.txt", "refused"));
    site_.route("GET", "/tab-attachment", attachment("text/plain", "tab-attachment.txt", "refused"));
    site_.route("GET", "/tab-binary", attachment("application/octet-stream", "tab-binary.bin", "refused"));
    // Whether the page reaches the application's message channel, what
    // confirm() and prompt() answer, and its width in page pixels (at once
    // and at every resize).
    site_.route("GET", "/tab-engine",
                html("", "<script>const report = () => fetch('/tab-report?handler=' + typeof (window.webkit && "
                         "window.webkit.messageHandlers && window.webkit.messageHandlers.velmora) + "
                         "'&confirm=' + confirm('sure?') + '&prompt=' + prompt('name?') + '&width=' + innerWidth);"
                         "addEventListener('resize', report); report();</script>"));
    // A feed card: a link laid over a 200 x 150 picture. The page's own
    // first script stops every other listener of a drag's start on the
    // window that came after it.
    site_.route("GET", "/card",
                html("<script>addEventListener('dragstart', (event) => event.stopImmediatePropagation(), true);"
                     "</script>",
                     "<div style='position:relative;width:200px;height:150px'>"
                     "<img src='/picture.png' style='width:200px;height:150px;display:block'>"
                     "<a href='/post' style='position:absolute;left:0;top:0;width:200px;height:150px'></a></div>"));
    const auto picture = imaging::encode_png(imaging::Picture{.width = 2, .height = 2, .pixels = std::vector<std::uint8_t>(16, 200)});
    ASSERT_TRUE(picture.has_value());
    site_.route("GET", "/picture.png", ScriptedResponse{.headers = {{"Content-Type", "image/png"}},
                                                        .body = std::string(picture->begin(), picture->end())});
    home_.extra["VELMORA_RECHARGE_SHOP_URL"] = site_.url("/shop");
    std::filesystem::create_directories(home_.home() / "config");
    std::ofstream(home_.home() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    std::filesystem::create_directories(downloads());
    std::ofstream(downloads() / "receipt.txt") << "the user's own receipt";
    GtkDesktopProgram::SetUp();
  }

  std::filesystem::path downloads() const { return home_.home() / "Fetched"; }

  bool requested(const std::string& path) const {
    return std::ranges::any_of(site_.requests(), [&](const RecordedRequest& one) { return one.path == path; });
  }

  std::string requests_seen() const {
    std::string seen;
    for (const RecordedRequest& one : site_.requests()) seen += one.target + "\n";
    return seen;
  }

  // Every file under the home whose name starts with `prefix`.
  std::vector<std::string> files_named(const std::string& prefix) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.home(), error)) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
    }
    return found;
  }

  // Opens the workbench tab at `path` of the site, 400 x 300 at (20, 30) of
  // the shown davore.
  BridgeAnswer open_tab(const std::string& path) {
    if (davore_window().empty()) return BridgeAnswer{false, "no davore window: " + run_->err()};
    return call_tab({{"operation", "open"},
                     {"url", site_.url(path)},
                     {"bounds", {{"x", 20}, {"y", 30}, {"width", 400}, {"height", 300}}}});
  }

  BridgeAnswer call_tab(const Json& request) {
    return run_->call("workbench_browser_tab", {{"tab", kTab}, {"request", request}});
  }

  static constexpr const char* kTab = "9b2c6a1e-4f0d-4c3b-8a57-1d2e3f405162";
  static constexpr const char* kReceipt = "paid 10 credits";
  LoopbackHttpServer site_;
};

TEST_F(GtkSitePagesProgram, AllowedDownloadsLandInTheUsersFolderAndATabDownloadsNothing) {
  // Every way a tab's page can start a download: a link with `download`, a
  // response sent as an attachment, a type the page engine cannot show.
  const BridgeAnswer opened = open_tab("/tab-save");
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_TRUE(eventually([&] { return requested("/tab-clicked"); })) << requests_seen();
  for (const char* path : {"/tab-attachment", "/tab-binary"}) {
    ASSERT_TRUE(call_tab({{"operation", "navigate"}, {"url", site_.url(path)}}).ok);
    EXPECT_TRUE(eventually([&] { return requested(path); })) << path;
  }

  // The shop's window asks the user about its download; with a yes the
  // file lands in the user's download folder beside the receipt already
  // there, which stays as it was.
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok);
  std::string question;
  ASSERT_TRUE(eventually([&] {
    question = x({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(run_->pid()), "--name",
                  "下载确认"});
    question = question.substr(0, question.find('\n'));
    return !question.empty();
  })) << run_->err();
  keys(question, {"Tab", "Return"});
  const auto landed = downloads() / "receipt_2.txt";
  const auto text = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(eventually([&] { return text(landed) == kReceipt; })) << run_->err();
  EXPECT_EQ(text(downloads() / "receipt.txt"), "the user's own receipt");
  // What the tab's page asked for was written nowhere.
  EXPECT_EQ(files_named("tab-"), std::vector<std::string>{});

  // WebKit's network process, which saved the file, runs below velmora and
  // ends with it (the check for stray children counts what is left).
  const auto webkit_below = [](pid_t root) {
    return std::ranges::count_if(descendants(root),
                                 [](const ProcessEntry& one) { return one.state != 'Z' && one.name.starts_with("WebKit"); });
  };
  EXPECT_TRUE(std::ranges::any_of(descendants(run_->pid()), [](const ProcessEntry& one) {
    return one.name.starts_with("WebKitNetwork");
  }));
  EXPECT_EQ(run_->stop().exit_code, 0);
  EXPECT_TRUE(eventually([&] { return webkit_below(::getpid()) == 0; }));
}

// The web-view plug-in's operations are the page engine's own: the
// davore's developer tools open in a window of their own and close again
// (never for a tab's outside page), and a page that paints no background of
// its own shows the colour asked for.
TEST_F(GtkSitePagesProgram, ThePageEnginesOwnOperationsShowOnTheDisplay) {
  const BridgeAnswer opened = open_tab("/tab-plain");
  ASSERT_TRUE(opened.ok) << opened.error();
  const std::string label = std::string("workbench-browser-") + kTab;
  const std::string tab = window_id(label);
  ASSERT_FALSE(tab.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(tab).viewable; }));
  const Geometry at = geometry(tab);
  // Below the page's one line of text, where the page paints nothing.
  const Json blank = {{"x", at.x + 200}, {"y", at.y + 200}, {"width", 30}, {"height", 20}};
  std::string fault;
  ASSERT_TRUE(eventually([&] { return (fault = colour_capture_fault(blank, 30, 20, {255, 255, 255})).empty(); }))
      << fault;
  const BridgeAnswer coloured =
      run_->call("plugin:webview|set_webview_background_color", {{"label", label}, {"value", {200, 30, 40}}});
  ASSERT_TRUE(coloured.ok) << coloured.error();
  EXPECT_TRUE(eventually([&] { return (fault = colour_capture_fault(blank, 30, 20, {200, 30, 40})).empty(); }))
      << fault;
  ASSERT_TRUE(run_->call("plugin:webview|set_webview_background_color", {{"label", label}, {"value", nullptr}}).ok);
  EXPECT_TRUE(eventually([&] { return (fault = colour_capture_fault(blank, 30, 20, {255, 255, 255})).empty(); }))
      << fault;

  const auto inspector = [&] {
    return x({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(run_->pid()), "--name",
              "Inspector"});
  };
  EXPECT_EQ(run_->call("plugin:webview|internal_toggle_devtools", {{"label", label}}).error(),
            "developer tools are off for this window");
  const BridgeAnswer shown = run_->call("plugin:webview|internal_toggle_devtools");
  ASSERT_TRUE(shown.ok) << shown.error();
  EXPECT_TRUE(eventually([&] { return !inspector().empty(); })) << run_->err();
  ASSERT_TRUE(run_->call("plugin:webview|internal_toggle_devtools").ok);
  EXPECT_TRUE(eventually([&] { return inspector().empty(); })) << inspector();
}

// A tab's page has no message channel to the application, no dialogs (they
// answer at once, as dismissed) and page zoom 1: it is as wide as the tab.
TEST_F(GtkSitePagesProgram, ATabsPageHasNoMessageChannelNoDialogsAndZoomOne) {
  const BridgeAnswer opened = open_tab("/tab-engine");
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_TRUE(eventually([&] {
    return std::ranges::any_of(site_.requests(), [](const RecordedRequest& one) {
      return one.path == "/tab-report" && one.query == "handler=undefined&confirm=false&prompt=null&width=400";
    });
  })) << requests_seen();
}

// The tab's initialization script runs in every page before the page's own
// scripts: dragging the card's link to another program carries the
// picture's address, although the page's first script stops the drag's
// start for every listener added after its own.
TEST_F(GtkSitePagesProgram, ATabsInitializationScriptRunsBeforeThePagesOwn) {
  const BridgeAnswer opened = open_tab("/card");
  ASSERT_TRUE(opened.ok) << opened.error();
  ASSERT_TRUE(eventually([&] { return requested("/picture.png"); })) << requests_seen();
  const std::string tab = window_id(std::string("workbench-browser-") + kTab);
  ASSERT_FALSE(tab.empty());
  ASSERT_TRUE(eventually([&] { return geometry(tab).viewable; }));
  const std::string target = start_peer({"target"}, 1420, 820);
  ASSERT_FALSE(target.empty()) << peer_->err();
  ASSERT_TRUE(eventually([&] { return geometry(target).x >= 1400; })) << x({"xwininfo", "-id", target});

  const Geometry at = geometry(tab);
  const int from_x = at.x + 100;
  const int from_y = at.y + 75;
  const auto [to_x, to_y] = centre(geometry(target));
  (void)x({"xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
  move_pointer(from_x, from_y, to_x, to_y);
  // The drag holds the pointer from when it starts: the target hears of it
  // at the first move after that.
  std::optional<std::string> heard;
  for (int attempt = 0; attempt < 60 && heard != "over"; ++attempt) {
    (void)x({"xdotool", "mousemove", std::to_string(to_x + attempt % 2), std::to_string(to_y)});
    heard = peer_->read_line(std::chrono::milliseconds(500));
  }
  (void)x({"xdotool", "mouseup", "1"});
  ASSERT_EQ(heard, "over") << "the drag never reached the other program: " << run_->err();
  const auto dropped = peer_->read_line();
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->starts_with("text/uri-list " + site_.url("/picture.png"))) << *dropped;
}

}  // namespace
}  // namespace velmora::test
