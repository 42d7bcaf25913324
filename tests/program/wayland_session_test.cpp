// velmora on a Wayland session of the test's own: weston's headless backend
// (pixman renderer, a seat from weston_seat.c, XWayland beside it), and a
// private session bus whose desktop portal (tests/desktop_services/
// fake_desktop) answers Screenshot with weston's own picture of its screen,
// or refuses. What the compositor shows is checked in those pictures; the X
// windows of the XWayland case with the X tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

#include "imaging/image_codec.hpp"
#include "program/gtk_desktop_fixture.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support/process_table.hpp"
#include "support/session_bus.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {
namespace {

using core::Json;

#ifdef WESTON_SEAT_MODULE
const std::string kWestonSeat = WESTON_SEAT_MODULE;
#else
const std::string kWestonSeat;
#endif

// The page background every window of ours shows (app.css).
constexpr std::uint8_t kPageShade = 0xfa;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
const std::string kScreen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);

struct PageBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Where a picture shows a page of ours: the box around every run of at
// least 100 pixels of its background on a row or a column (the desktop's
// own pattern has stray pixels of that shade, never such runs; a page's
// margins run its whole height where its boxes reach its bottom edge);
// empty when none.
PageBox page_box(const imaging::Picture& picture) {
  constexpr int kLeastRun = 100;
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  const auto shaded = [&](int x, int y) {
    const std::uint8_t* at = picture.pixels.data() + (static_cast<std::size_t>(y) * width + x) * picture.channels;
    return at[0] == kPageShade && at[1] == kPageShade && at[2] == kPageShade;
  };
  int left = width;
  int top = height;
  int right = -1;
  int bottom = -1;
  // Along each line of `lines` points, `count` long: every long enough run
  // widens the box by its first and last point.
  const auto runs = [&](int lines, int count, auto point) {
    for (int line = 0; line < lines; ++line) {
      int run = 0;
      for (int along = 0; along <= count; ++along) {
        const auto [x, y] = point(line, along);
        if (along < count && shaded(x, y)) {
          ++run;
          continue;
        }
        if (run >= kLeastRun) {
          const auto [first_x, first_y] = point(line, along - run);
          const auto [last_x, last_y] = point(line, along - 1);
          left = std::min(left, first_x);
          top = std::min(top, first_y);
          right = std::max(right, last_x);
          bottom = std::max(bottom, last_y);
        }
        run = 0;
      }
    }
  };
  runs(height, width, [](int row, int along) { return std::pair{along, row}; });
  runs(width, height, [](int column, int along) { return std::pair{column, along}; });
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// No line GTK, GDK or GLib logged as a warning or a critical.
std::string gtk_complaints(const std::string& err) {
  std::istringstream lines(err);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, std::regex(R"((Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(WARNING|CRITICAL))"))) {
      found += line + "\n";
    }
  }
  return found;
}

// The toplevels one client asked weston's xdg-shell for, read from weston's
// protocol dump (weston-debug proto): each live one's last title and parent
// ("nil" for none), by its object id.
struct XdgToplevel {
  std::string title;
  std::string parent = "nil";
};
std::map<std::string, XdgToplevel> xdg_toplevels(const std::string& dump) {
  static const std::regex made(R"re(rq xdg_surface@\d+\.get_toplevel\(new id (xdg_toplevel@\d+)\))re");
  static const std::regex gone(R"re(rq (xdg_toplevel@\d+)\.destroy\(\))re");
  static const std::regex titled(R"re(rq (xdg_toplevel@\d+)\.set_title\("(.*)"\))re");
  static const std::regex owned(R"re(rq (xdg_toplevel@\d+)\.set_parent\((nil|xdg_toplevel@\d+)\))re");
  std::map<std::string, XdgToplevel> live;
  std::istringstream lines(dump);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, made)) {
      live[match[1]] = {};
    } else if (std::regex_search(line, match, gone)) {
      live.erase(match[1]);
    } else if (std::regex_search(line, match, titled)) {
      live[match[1]].title = match[2];
    } else if (std::regex_search(line, match, owned)) {
      live[match[1]].parent = match[2];
    }
  }
  return live;
}

// What the compositor has besides its screen.
struct Compositor {
  bool xwayland = true;
  bool seat = true;  // weston_seat.c's keyboard and pointer
  // weston's shell: its desktop shell when empty; "kiosk-shell.so" fills
  // the screen with every window, sizing each itself as a tiling
  // compositor does.
  std::string shell;
};

class WaylandSessionProgram : public ::testing::Test {
 protected:
  // weston (with XWayland and a seat unless `compositor` says otherwise),
  // the portal answering `screenshots` (fake_desktop's --screenshot,
  // "weston" standing for weston's picture), then velmora on the displays
  // with `extra` in its environment.
  void start(const std::string& screenshots, EnvChanges extra = {}, Compositor compositor = {}) {
    if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no sandboxes here for WebKit: " << *reason;
    if (kWestonSeat.empty()) GTEST_SKIP() << "built without libweston's headers (weston_seat.c)";
    for (const char* tool :
         {"weston", "Xwayland", "weston-screenshooter", "xdotool", "xprop", "xwininfo", "xclip"}) {
      if (find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    // The compositor's socket lives in the run's own runtime folder.
    const std::filesystem::path runtime = home_.home() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string socket = "velmora-test-" + std::to_string(::getpid());
    socket_path_ = (runtime / socket).string();
    std::vector<std::string> argv{find_program("weston"), "--backend=headless-backend.so", "--use-pixman", "--no-config",
                                  "--debug", "--socket=" + socket, "--width=" + std::to_string(kScreenWidth),
                                  "--height=" + std::to_string(kScreenHeight)};
    if (compositor.xwayland) argv.push_back("--xwayland");
    if (compositor.seat) argv.push_back("--modules=" + kWestonSeat);
    if (!compositor.shell.empty()) argv.push_back("--shell=" + compositor.shell);
    weston_ = std::make_unique<BackgroundProcess>(
        argv, EnvChanges{{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}});
    if (compositor.xwayland) {
      // weston picks a free X display number for XWayland and says which.
      if (!weston_->wait_for_err("xserver listening on display")) {
        GTEST_SKIP() << "weston's headless compositor does not start here: " << weston_->err();
      }
      std::smatch match;
      const std::string said = weston_->err();
      ASSERT_TRUE(std::regex_search(said, match, std::regex(R"(xserver listening on display (:\d+))"))) << said;
      display_ = match[1];
    } else if (!eventually([&] { return std::filesystem::exists(socket_path_); })) {
      GTEST_SKIP() << "weston's headless compositor does not start here: " << weston_->err();
    }
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket_path_); })) << weston_->err();

    std::string answers = std::regex_replace(screenshots, std::regex("weston"), "weston:" + socket_path_);
    ASSERT_TRUE(bus_.start_fake_desktop(FAKE_DESKTOP_PROGRAM, {"--screenshot", answers, "--shortcuts", "bind"}));
    home_.extra["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    home_.extra["WAYLAND_DISPLAY"] = socket;
    home_.extra["DISPLAY"] = compositor.xwayland ? std::optional<std::string>(display_) : std::nullopt;
    // The pages are found in captures by their colour filling the window:
    // scrollbars that overlay the page, not the classic ones the program
    // asks for where GL is drawn on the processor, as here.
    home_.extra["GTK_OVERLAY_SCROLLING"] = "1";
    for (const auto& [name, value] : extra) home_.extra[name] = value;
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }

  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  std::string x(std::vector<std::string> argv) const {
    argv.front() = find_program(argv.front());
    return run_process(argv, {{"DISPLAY", display_}}).out;
  }

  // The X windows of the run on XWayland: their ids by their role (our
  // window labels).
  std::map<std::string, std::string> x_windows() const {
    std::map<std::string, std::string> windows;
    std::istringstream found(x({"xdotool", "search", "--pid", std::to_string(run_->pid())}));
    for (std::string id; std::getline(found, id);) {
      std::smatch match;
      const std::string role = x({"xprop", "-id", id, "WM_WINDOW_ROLE"});
      if (std::regex_search(role, match, std::regex(R"re("([^"]+)")re"))) windows[match[1]] = id;
    }
    return windows;
  }

  // The id of the run's X window of `role` once it exists; "" if it never does.
  std::string x_window_once_shown(const std::string& role) const {
    std::string id;
    (void)eventually([&] {
      id = x_windows()[role];
      return !id.empty();
    });
    return id;
  }

  // The pet shows without its keyboard watcher, which says why it is off;
  // its first place, the work area's corner, is neither carried out by
  // weston's X window manager nor known on native Wayland: the show
  // answers `refusal` all the same.
  void expect_pet_without_keyboard_watcher(const std::string& refusal) {
    const BridgeAnswer shown =
        run_->call("desktop_pet_show", {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}});
    EXPECT_FALSE(shown.ok);
    EXPECT_NE(shown.error().find(refusal), std::string::npos) << shown.error();
    EXPECT_TRUE(eventually([&] {
      return run_->err().find("Desktop pet keyboard activity: 系统键盘互动暂不可用") != std::string::npos;
    })) << run_->err();
  }

  // The whole screen captured from window `caller` (which leaves the
  // picture first), decoded; the failure's text otherwise.
  std::variant<imaging::Picture, std::string> capture_screen(const std::string& caller) {
    const BridgeAnswer shot = run_->call("capture_screen_area_absolute_to_file",
                                         {{"x", 0}, {"y", 0}, {"width", kScreenWidth}, {"height", kScreenHeight}},
                                         caller);
    if (!shot.ok) return shot.error();
    auto picture = imaging::decode_image_file(shot.value.get<std::string>(), velmora::test::kept());
    if (!picture) return "the capture does not decode: " + picture.error();
    return std::move(*picture);
  }

  // Waits until a capture of the whole screen taken from window `caller`
  // (which leaves the picture first) shows one page of ours, `width` x
  // `height`; "" then, else what the last picture showed instead.
  std::string page_shown_at(int width, int height, const std::string& caller) {
    std::string seen;
    const bool shown = eventually([&] {
      const auto shot = capture_screen(caller);
      if (const auto* failed = std::get_if<std::string>(&shot)) {
        seen = *failed;
        return false;
      }
      const auto& picture = std::get<imaging::Picture>(shot);
      const PageBox page = page_box(picture);
      seen = std::to_string(picture.width) + "x" + std::to_string(picture.height) + " showing a page at " +
             std::to_string(page.left) + "," + std::to_string(page.top) + " " + std::to_string(page.width) + "x" +
             std::to_string(page.height);
      shown_page_ = page;
      return picture.width == kScreenWidth && picture.height == kScreenHeight && page.width == width &&
             page.height == height;
    });
    return shown ? std::string() : seen;
  }

  // The davore shows in weston's picture (taken from window `caller`) at
  // its first size, 1280x920; a move then answers `refusal`. open_davore
  // keeps a shown davore where it is and changes its size: where the
  // display tells where the window is (`place_known`, through XWayland),
  // that is carried out and answered so, and the right edge is where the
  // picture shows it; on native Wayland the place is not known, so the
  // answer and the right edge are the failure, the size carried out all
  // the same.
  void expect_placed_by_the_compositor(const std::string& refusal, const std::string& caller, bool place_known) {
    EXPECT_EQ(page_shown_at(1280, 920, caller), "");
    const PageBox first = shown_page_;
    const BridgeAnswer moved = run_->call("move_current_window_by", {{"dx", 40}, {"dy", 25}});
    EXPECT_FALSE(moved.ok);
    EXPECT_NE(moved.error().find(refusal), std::string::npos) << moved.error();
    const BridgeAnswer opened = run_->call("open_davore", {{"width", 900}, {"height", 640}});
    EXPECT_EQ(page_shown_at(900, 640, caller), "");
    const BridgeAnswer edge = run_->call("get_davore_right_edge");
    if (place_known) {
      EXPECT_TRUE(opened.ok) << opened.error();
      EXPECT_EQ(shown_page_.left, first.left);
      EXPECT_EQ(shown_page_.top, first.top);
      ASSERT_TRUE(edge.ok) << edge.error();
      EXPECT_EQ(edge.value, Json(shown_page_.left + shown_page_.width));
    } else {
      EXPECT_FALSE(opened.ok);
      EXPECT_NE(opened.error().find("does not say where (it is 900x640)"), std::string::npos) << opened.error();
      EXPECT_FALSE(edge.ok) << edge.value.dump();
      EXPECT_NE(edge.error().find("does not say where it is"), std::string::npos) << edge.error();
    }
    EXPECT_NE(bus_.log().find("Screenshot interactive=false answer=weston"), std::string::npos) << bus_.log();
  }

  std::set<std::string> capture_files() const {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.data(), error)) {
      if (entry.path().filename().string().starts_with("davore_snip_area_")) found.insert(entry.path().string());
    }
    return found;
  }

  // SIGTERM ends the run and everything it started. Nothing GTK logged
  // while it ran; while it ends, a page process still starting (the pet's,
  // just shown) may find its bus proxy gone, which only it reports.
  void expect_clean_ending() {
    EXPECT_EQ(gtk_complaints(run_->err()), "");
    const std::size_t ran = run_->err().size();
    std::vector<pid_t> started;
    for (const ProcessEntry& one : descendants(run_->pid())) started.push_back(one.pid);
    EXPECT_FALSE(started.empty());
    const ProcessResult ended = run_->stop();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    // Ended children of the run are reaped by this program (the reaper of
    // its orphans), so a zombie counts as ended.
    const auto still_running = [&] {
      std::string running;
      for (const ProcessEntry& one : process_table()) {
        if (one.state != 'Z' && one.state != 'X' && std::ranges::count(started, one.pid) > 0) {
          running += one.name + " ";
        }
      }
      return running;
    };
    EXPECT_TRUE(eventually([&] { return still_running().empty(); })) << still_running();
    std::string ending = gtk_complaints(ended.err.substr(std::min(ran, ended.err.size())));
    ending = std::regex_replace(ending, std::regex(R"(\(WebKitWebProcess:\d+\)[^\n]*Could not connect[^\n]*\n)"), "");
    EXPECT_EQ(ending, "");
  }

  ProgramHome home_;
  PrivateSessionBus bus_;
  std::unique_ptr<BackgroundProcess> weston_;
  std::unique_ptr<VelmoraRun> run_;
  std::string socket_path_;
  std::string display_;
  PageBox shown_page_;  // where page_shown_at last found a page
};

// Native Wayland, as a user gets it with GDK_BACKEND=wayland beside XWayland:
// no X window at all, every move refused without a made-up place, captures
// only from the portal and failing when it refuses.
TEST_F(WaylandSessionProgram, NativeWaylandRefusesMovesAndCapturesThroughThePortal) {
  start("refuse,cancel,weston", {{"GDK_BACKEND", "wayland"}});
  if (IsSkipped() || HasFatalFailure()) return;

  // The note shows where the compositor puts it, and says so once shown.
  const BridgeAnswer note_shown = run_->call("show_note_window", {{"label", "note_1"}});
  EXPECT_FALSE(note_shown.ok);
  EXPECT_NE(note_shown.error().find("does not say where (it is 360x320)"), std::string::npos) << note_shown.error();
  const BridgeAnswer above = run_->call("set_topmost", {{"topmost", true}}, "note_1");
  EXPECT_FALSE(above.ok);
  EXPECT_NE(above.error().find("Wayland lets no program keep its window above"), std::string::npos) << above.error();

  // The portal refuses, then its user declines: each capture fails, the
  // snip's frozen screen too, and no picture is written.
  const auto refused = capture_screen("note_1");
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "the desktop portal refused the screenshot");
  const BridgeAnswer frozen = run_->call("capture_screen_to_file");
  EXPECT_FALSE(frozen.ok);
  EXPECT_EQ(frozen.error(), "the screenshot was declined in the desktop portal's dialog");
  EXPECT_TRUE(capture_files().empty());

  // The davore's first placement is the compositor's; a move says it was
  // not made, with the window's size and no made-up place.
  expect_placed_by_the_compositor("does not say where (it is 1280x920)", "note_1", false);
  // The snip freezes the same picture; the selection is cut out of it (a
  // corner of the davore's page, background only).
  const PageBox davore = shown_page_;
  const std::set<std::string> before = capture_files();
  ASSERT_EQ(run_->call("capture_screen_to_file").value, Json(""));
  const BridgeAnswer snip = run_->call(
      "complete_snip_selection",
      {{"x", davore.left + davore.width - 40}, {"y", davore.top + davore.height - 30}, {"width", 30}, {"height", 20},
       {"viewportWidth", kScreenWidth}, {"viewportHeight", kScreenHeight}, {"noteX", 0}, {"noteY", 0},
       {"restoreDavore", false}},
      "snip");
  ASSERT_TRUE(snip.ok) << snip.error();
  std::vector<std::string> cuts;
  std::ranges::set_difference(capture_files(), before, std::back_inserter(cuts));
  ASSERT_EQ(cuts.size(), 1u);
  const auto cut = imaging::decode_image_file(cuts.front(), velmora::test::kept());
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->width, 30u);
  EXPECT_EQ(cut->height, 20u);
  EXPECT_TRUE(std::ranges::all_of(cut->pixels, [](std::uint8_t byte) { return byte == kPageShade || byte == 0xff; }));

  // The note (hidden by the captures it called) shows again, at the size it
  // answers, in a picture the davore leaves.
  const BridgeAnswer shown_again = run_->call("show_note_window", {{"label", "note_1"}});
  EXPECT_NE(shown_again.error().find("does not say where"), std::string::npos) << shown_again.error();
  const BridgeAnswer note_moved = run_->call("move_current_window_by", {{"dx", 5}, {"dy", 5}}, "note_1");
  std::smatch note_size;
  const std::string note_text = note_moved.error();
  ASSERT_TRUE(std::regex_search(note_text, note_size, std::regex(R"(\(it is (\d+)x(\d+)\))"))) << note_text;
  EXPECT_EQ(page_shown_at(std::stoi(note_size[1]), std::stoi(note_size[2]), "main"), "");

  expect_pet_without_keyboard_watcher("places it itself and does not say where (it is 120x120)");

  // GTK never opened XWayland's display.
  EXPECT_TRUE(x_windows().empty());
  expect_clean_ending();
}

// A compositor that sizes every window itself (weston's kiosk shell fills
// the screen with each, as a tiling one does): on native Wayland a note
// answers the size it was given once it shows, never the size it was asked
// to have, and so does a later resize.
TEST_F(WaylandSessionProgram, NativeWaylandAnswersTheSizeTheCompositorGaveAWindow) {
  start("weston", {{"GDK_BACKEND", "wayland"}}, Compositor{.xwayland = true, .seat = true, .shell = "kiosk-shell.so"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string size_said = "does not say where (it is " + kScreen + ")";
  const BridgeAnswer note = run_->call("show_note_window", {{"label", "note_1"}, {"width", 300}, {"height", 240}});
  EXPECT_FALSE(note.ok);
  EXPECT_NE(note.error().find(size_said), std::string::npos) << note.error();
  const BridgeAnswer sized = run_->call("resize_current_window", {{"width", 400}, {"height", 300}}, "note_1");
  EXPECT_FALSE(sized.ok);
  EXPECT_NE(sized.error().find(size_said), std::string::npos) << sized.error();
  expect_clean_ending();
}

// A compositor without a seat (no keyboard or pointer) and without XWayland,
// as a headless or kiosk session may run: no program can own its clipboard,
// so every write fails saying why, and the program goes on serving calls.
TEST_F(WaylandSessionProgram, WithoutASeatClipboardWritesFailAndTheProgramLivesOn) {
  start("weston", {{"GDK_BACKEND", "wayland"}}, Compositor{.xwayland = false, .seat = false, .shell = ""});
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir files;
  const auto file = files.path() / "note.txt";
  std::ofstream(file) << "x";
  const std::pair<const char*, Json> writes[] = {
      {"plugin:clipboard-manager|write_text", {{"text", "héllo"}}},
      {"copy_files_to_clipboard", {{"paths", {file.string()}}}},
  };
  for (const auto& [command, args] : writes) {
    const BridgeAnswer written = run_->call(command, args);
    EXPECT_FALSE(written.ok) << command;
    EXPECT_NE(written.error().find("the display has no seat"), std::string::npos) << command << ": " << written.error();
    ASSERT_TRUE(run_->running()) << command << " ended the program: " << run_->err();
  }
  // A read fails the same way, and the program still answers.
  const BridgeAnswer read = run_->call("read_chat_clipboard_file_paths");
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.error().find("the display has no seat"), std::string::npos) << read.error();
  EXPECT_EQ(run_->call_ok("path_kind", {{"path", file.string()}}), "file");
  EXPECT_TRUE(run_->running());
}

// With XWayland and no GDK_BACKEND the windows are X clients; a page calls
// a command through its message channel; the screen still comes from the
// portal (XWayland's root window shows only X clients).
TEST_F(WaylandSessionProgram, WithXWaylandTheWindowsAreXClientsAndTheScreenIsThePortals) {
  start("weston");
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string main_id = x_window_once_shown("main");
  ASSERT_FALSE(main_id.empty()) << run_->err();

  // The page's call form, typed into as a user does: the window takes the
  // focus, the command, its arguments, the button.
  ASSERT_TRUE(eventually([&] {
    (void)x({"xdotool", "windowactivate", "--sync", main_id});
    (void)x({"xdotool", "mousemove", "--window", main_id, "30", "20", "click", "1", "key", "ctrl+a", "ctrl+c"});
    return x({"xclip", "-o", "-selection", "clipboard"}).find("window main") != std::string::npos;
  })) << run_->err();
  bool called = false;
  for (int attempt = 0; attempt < 3 && !called; ++attempt) {
    (void)x({"xdotool", "windowactivate", "--sync", main_id});
    (void)x({"xdotool", "key", "Tab"});
    (void)x({"xdotool", "type", "--delay", "5", "show_note_window"});
    (void)x({"xdotool", "key", "Tab", "ctrl+a"});
    (void)x({"xdotool", "type", "--delay", "5", R"({"label": "note_2"})"});
    (void)x({"xdotool", "key", "Tab", "Return"});
    called = eventually([&] { return x_windows().contains("note_2"); }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(called) << run_->err();

  // weston's X window manager moves no X window for its client.
  expect_placed_by_the_compositor("the window system did not place the window at", "note_2", true);

  // A global shortcut goes to the session's portal: XWayland's key grabs
  // would hear only the keys typed into X programs.
  EXPECT_TRUE(run_->call("update_shortcut", {{"name", "update_note_shortcut"}, {"shortcut", "Alt+K"}}).ok);
  EXPECT_TRUE(eventually([&] { return bus_.log().find("BindShortcuts") != std::string::npos; })) << bus_.log();

  expect_pet_without_keyboard_watcher("did not place the window at");
  expect_clean_ending();
}

// weston's X window manager moves no X window: one placed while hidden shows
// where weston puts it. Each command that places a hidden window and shows
// it answers the failure once the window shows, with the place and size X
// shows it at; the davore's right edge is read there too.
struct PlacedWhileHidden {
  std::string what;
  std::string label;  // the window placed and shown
  std::vector<std::pair<std::string, Json>> before;
  std::string command;
  Json args;
};

TEST_F(WaylandSessionProgram, WithXWaylandAWindowPlacedWhileHiddenIsAnsweredWhereItShows) {
  start("weston");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return x_windows().contains("main"); })) << run_->err();
  const std::vector<PlacedWhileHidden> cases = {
      {"a note shown at a place", "note_1", {}, "show_note_window",
       {{"label", "note_1"}, {"x", 300}, {"y", 200}, {"width", 300}, {"height", 240}}},
      {"a note cascaded", "note_2", {}, "show_note_window", {{"label", "note_2"}}},
      {"the davore opened again at the right edge", "main", {{"close_davore", Json::object()}},
       "open_davore", {{"width", 900}, {"height", 640}}},
      {"the davore resized while closed, then shown as it stands (workbench mode)", "main",
       {{"close_davore", Json::object()},
        {"set_main_workbench_active", {{"active", true}}},
        {"resize_davore_anchored",
         {{"rightAnchorPx", 1500}, {"topAnchorPx", 100}, {"widthPx", 900}, {"heightPx", 600}}}},
       "open_davore", {{"width", 900}, {"height", 600}}},
      {"a new pet", "desktop-pet", {}, "desktop_pet_show",
       {{"pet", {{"label", "Mochi"}, {"width", 120}, {"height", 120}}}}},
  };
  for (const PlacedWhileHidden& c : cases) {
    for (const auto& [command, args] : c.before) ASSERT_TRUE(run_->call(command, args).ok) << c.what;
    const BridgeAnswer answer = run_->call(c.command, c.args);
    if (answer.ok) {
      ADD_FAILURE() << c.what << " was answered as placed";
      continue;
    }
    std::smatch got;
    const std::string text = answer.error();
    const std::regex place(R"(did not place the window at .*; it is at (-?\d+),(-?\d+) (\d+)x(\d+))");
    ASSERT_TRUE(std::regex_search(text, got, place)) << c.what << ": " << text;
    const std::string id = x_windows()[c.label];
    ASSERT_FALSE(id.empty()) << c.what;
    const std::string shown = x({"xwininfo", "-id", id});
    std::smatch left;
    std::smatch top;
    ASSERT_TRUE(std::regex_search(shown, left, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) << shown;
    ASSERT_TRUE(std::regex_search(shown, top, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) << shown;
    EXPECT_NE(shown.find("IsViewable"), std::string::npos) << c.what << " does not show\n" << shown;
    EXPECT_EQ(got[1].str(), left[1].str()) << c.what << ": " << text << "\n" << shown;
    EXPECT_EQ(got[2].str(), top[1].str()) << c.what << ": " << text << "\n" << shown;
    EXPECT_NE(shown.find("Width: " + got[3].str()), std::string::npos) << c.what << ": " << text << "\n" << shown;
    EXPECT_NE(shown.find("Height: " + got[4].str()), std::string::npos) << c.what << ": " << text << "\n" << shown;
    if (c.label == "main") {
      const BridgeAnswer edge = run_->call("get_davore_right_edge");
      ASSERT_TRUE(edge.ok) << edge.error();
      EXPECT_EQ(edge.value, Json(std::stoi(got[1]) + std::stoi(got[3]))) << c.what;
    }
  }
  expect_clean_ending();
}

// Through XWayland the shop and its payment window are X windows owned by
// the windows that opened them (WM_TRANSIENT_FOR), and SIGTERM ends the run
// with them open.
TEST_F(WaylandSessionProgram, WithXWaylandTheShopWindowsAreOwnedAndSigtermEndsTheRun) {
  LoopbackHttpServer shop;
  const auto page = [](std::string body) {
    return ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::move(body)};
  };
  shop.route("GET", "/shop",
             page("<html><body style='margin:0'><a href='/pay' target='_blank' "
                  "style='position:fixed;left:0;top:0;right:0;bottom:0'>pay</a></body></html>"));
  shop.route("GET", "/pay", page("<html><body>paying</body></html>"));
  start("weston", {{"VELMORA_RECHARGE_SHOP_URL", shop.url("/shop")}});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string main_id = x_window_once_shown("main");
  ASSERT_FALSE(main_id.empty()) << run_->err();
  ASSERT_TRUE(run_->call("set_main_login_gate_active", {{"active", false}}).ok);
  // weston's X window manager places the shop itself (no X window is
  // moved there): the shop opens, and the answer says it is not centred.
  const BridgeAnswer opened = run_->call("open_credit_recharge_window");
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.error().find("did not place the window"), std::string::npos) << opened.error();
  const std::string shop_id = x_window_once_shown("credit_recharge");
  ASSERT_FALSE(shop_id.empty()) << run_->err();
  const auto owner = [&](const std::string& id) {
    std::smatch match;
    const std::string text = x({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
    if (!std::regex_search(text, match, std::regex(R"(# (0x[0-9a-f]+))"))) return std::string();
    return std::to_string(std::stoul(match[1], nullptr, 16));
  };
  EXPECT_EQ(owner(shop_id), main_id) << x({"xprop", "-id", shop_id});

  // The user clicks the shop's payment link.
  std::string payment_id;
  ASSERT_TRUE(eventually([&] {
    (void)x({"xdotool", "mousemove", "--window", shop_id, "40", "40", "click", "1"});
    payment_id = x_windows()["credit_recharge_payment_1"];
    return !payment_id.empty();
  })) << run_->err();
  EXPECT_EQ(owner(payment_id), shop_id) << x({"xprop", "-id", payment_id});

  expect_clean_ending();
}

// Native Wayland: the shop opens owned by the davore (its xdg parent, as
// weston's protocol dump shows), also once the davore was hidden and shown
// again, shown where the compositor puts it, which the command answers, and
// SIGTERM ends the run with it open.
TEST_F(WaylandSessionProgram, NativeWaylandTheShopOpensOwnedByTheDavore) {
  if (find_program("weston-debug").empty()) GTEST_SKIP() << "weston-debug is not installed";
  LoopbackHttpServer shop;
  shop.route("GET", "/shop",
             ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html><body>shop</body></html>"});
  start("weston", {{"GDK_BACKEND", "wayland"}, {"VELMORA_RECHARGE_SHOP_URL", shop.url("/shop")}});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::filesystem::path dump_file = home_.home() / "weston-protocol.txt";
  BackgroundProcess dump({find_program("weston-debug"), "-o", dump_file.string(), "proto"},
                         EnvChanges{{"XDG_RUNTIME_DIR", (home_.home() / "run").string()},
                                    {"WAYLAND_DISPLAY", std::filesystem::path(socket_path_).filename().string()}});
  const auto toplevels = [&] {
    std::ifstream in(dump_file);
    return xdg_toplevels(std::string(std::istreambuf_iterator<char>(in), {}));
  };
  // weston-debug's own first request shows once it hears the protocol: a
  // toplevel made before that would never show in the dump.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(dump_file, ec) > 0 && !ec;
  }));
  // The user opens the shop from the davore's page, which is shown.
  std::string davore;
  ASSERT_TRUE(eventually([&] {
    (void)run_->call("open_davore", {{"width", 900}, {"height", 640}});
    const auto now = toplevels();
    if (now.size() != 1) return false;
    davore = now.begin()->first;
    return true;
  })) << run_->err();

  const BridgeAnswer opened = run_->call("open_credit_recharge_window");
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.error().find("does not say where"), std::string::npos) << opened.error();
  std::map<std::string, XdgToplevel> seen;
  EXPECT_TRUE(eventually([&] {
    seen = toplevels();
    return std::ranges::any_of(seen, [&](const auto& one) {
      return one.second.title == "积分充值" && one.second.parent == davore;
    });
  })) << davore << " " << ::testing::PrintToString(seen.size());
  EXPECT_TRUE(eventually([&] {
    return std::ranges::any_of(shop.requests(), [](const RecordedRequest& r) { return r.path == "/shop"; });
  }));

  // The davore hidden and shown again is a new toplevel to the compositor;
  // the shop is owned by that one.
  ASSERT_TRUE(run_->call("close_davore").ok);
  ASSERT_TRUE(eventually([&] { return toplevels().size() == 1; })) << ::testing::PrintToString(toplevels().size());
  (void)run_->call("open_davore", {{"width", 900}, {"height", 640}});
  EXPECT_TRUE(eventually([&] {
    seen = toplevels();
    if (seen.size() != 2) return false;
    const auto shop_window = std::ranges::find_if(seen, [](const auto& one) { return one.second.title == "积分充值"; });
    const auto davore_window = std::ranges::find_if(seen, [](const auto& one) { return one.second.title != "积分充值"; });
    return shop_window != seen.end() && davore_window != seen.end() && shop_window->second.parent == davore_window->first;
  })) << [&] {
    std::string text;
    for (const auto& [id, one] : seen) text += id + " '" + one.title + "' parent " + one.parent + "; ";
    return text;
  }();
  expect_clean_ending();
}

// Through XWayland the screen comes from the portal, which may keep a
// capture waiting (its dialog left open): SIGTERM ends the run as at any
// other moment, not by the forced stop's exit status 1.
TEST_F(WaylandSessionProgram, WithXWaylandSigtermEndsTheRunWhileThePortalKeepsACaptureWaiting) {
  start("silent");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return x_windows().contains("main"); })) << run_->err();
  BridgeAnswer captured;
  std::thread capture([&] {
    captured = run_->call("capture_screen_area_absolute_to_file",
                          {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}});
  });
  const bool waiting = bus_.wait_for_log("Screenshot interactive=false answer=silent");
  const ProcessResult ended = run_->stop();
  capture.join();
  ASSERT_TRUE(waiting) << bus_.log();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(ended.err.find("the orderly stop did not end in time"), std::string::npos) << ended.err;
  EXPECT_FALSE(captured.ok);
}

}  // namespace
}  // namespace velmora::test
