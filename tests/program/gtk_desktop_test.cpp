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
#include <sstream>
#include <thread>

#include "core/json/parse.hpp"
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

  // The davore window, shown at 900 x 640; empty when it does not show.
  std::string davore_window() {
    const std::string main = window_id("main");
    if (main.empty() || !eventually([&] { return geometry(main).viewable; })) return {};
    if (!run_->call("resize_davore", {{"width", 900}, {"height", 640}}).ok) return {};
    return main;
  }

  // Another program's window on the display (tests/program/dnd_peer.cpp),
  // placed at (left, top) once it shows; its X window id.
  std::string start_peer(std::vector<std::string> args, int left, int top) {
    const std::string title = "dnd-peer-" + args.front();
    args.insert(args.begin(), DND_PEER_PROGRAM);
    peer_ = std::make_unique<BackgroundProcess>(args, x_env());
    const auto ready = peer_->read_line();
    if (!ready || *ready != "ready") return {};
    std::string id;
    eventually([&] {
      id = x({"xdotool", "search", "--name", "^" + title + "$"});
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    });
    (void)x({"xdotool", "windowmove", "--sync", id, std::to_string(left), std::to_string(top)});
    return id;
  }

  // The pointer's way from (x0, y0) to (x1, y1), in steps as a hand moves it.
  void move_pointer(int x0, int y0, int x1, int y1) const {
    constexpr int kSteps = 12;
    for (int step = 1; step <= kSteps; ++step) {
      (void)x({"xdotool", "mousemove", std::to_string(x0 + (x1 - x0) * step / kSteps),
               std::to_string(y0 + (y1 - y0) * step / kSteps)});
    }
  }

  static std::pair<int, int> centre(const Geometry& g) { return {g.x + g.width / 2, g.y + g.height / 2}; }

  std::map<std::string, std::string> tools_;
  std::unique_ptr<BackgroundProcess> peer_;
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
  const auto [from_x, from_y] = centre(geometry(source));
  const auto [to_x, to_y] = centre(geometry(main));
  (void)x({"xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
  move_pointer(from_x, from_y, to_x, to_y);
  // The davore takes the drag (it reports where the pointer is) before
  // the button lets go.
  Json frame = Json::object();
  for (int frames = 0; frames < 500 && frame.value("event", "") != "native-drag-position"; ++frames) {
    frame = page->read_json();
  }
  ASSERT_EQ(frame.value("event", ""), "native-drag-position") << run_->err();
  (void)x({"xdotool", "mouseup", "1"});

  for (int frames = 0; frames < 500 && frame.value("event", "") != "native-drop"; ++frames) frame = page->read_json();
  ASSERT_EQ(frame.value("event", ""), "native-drop") << run_->err();
  EXPECT_EQ(frame["payload"]["source"], "main");
  EXPECT_EQ(frame["payload"]["paths"], Json::array({std::filesystem::canonical(video).string(),
                                                    std::filesystem::canonical(document).string()}));
  EXPECT_TRUE(frame["payload"]["drop_position"].is_array());
}

// start_file_drag drags the files from the pointer's place to another
// program, which receives them as a file list; the call answers once the
// drag ended, and a drag ended with Escape, or by coming back into the
// davore, answers the same.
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
  (void)x({"xdotool", "mousedown", "1", "mouseup", "1"});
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
  auto cancelled = std::async(std::launch::async, [&] { return run_->call("start_file_drag", {{"paths", {picture.string()}}}); });
  for (int attempt = 0; attempt < 150 && cancelled.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready;
       ++attempt) {
    (void)x({"xdotool", "key", "Escape"});
  }
  // Ending the program ends a drag still under way, so the call answers.
  if (cancelled.wait_for(std::chrono::seconds(0)) != std::future_status::ready) (void)run_->stop();
  const BridgeAnswer escaped = cancelled.get();
  EXPECT_TRUE(escaped.ok && escaped.value.is_null()) << escaped.error();

  // A drag that left the davore and comes back into it is cancelled, with
  // no button or key: the pointer goes out and in until the call answers.
  auto returned = std::async(std::launch::async, [&] { return run_->call("start_file_drag", {{"paths", {picture.string()}}}); });
  for (int attempt = 0; attempt < 150 && returned.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready;
       ++attempt) {
    const auto [to_x, to_y] = attempt % 2 == 0 ? std::pair{home_x, home_y} : std::pair{drop_x, drop_y};
    (void)x({"xdotool", "mousemove", std::to_string(to_x), std::to_string(to_y)});
  }
  if (returned.wait_for(std::chrono::seconds(0)) != std::future_status::ready) (void)run_->stop();
  const BridgeAnswer home = returned.get();
  EXPECT_TRUE(home.ok && home.value.is_null()) << home.error();
  EXPECT_FALSE(peer_->read_line(std::chrono::milliseconds(200))) << "a cancelled drag drops nothing";
}

}  // namespace
}  // namespace velmora::test
