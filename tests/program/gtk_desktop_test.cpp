// velmora on a display: its windows are real windows, checked with the X
// tools a user's desktop would answer (xdotool, xwininfo, xprop). The test
// starts its own X server (Xvfb, on a display number it picks itself) and a
// small window manager (openbox).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/json/parse.hpp"
#include "program/program_fixture.hpp"
#include "support/process_table.hpp"
#include "support_net/loopback_http_server.hpp"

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

// A loopback port nobody listens on: bound for a moment to learn a free
// one, then closed again.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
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
  auto events = run_->open_events("main");
  std::mutex mutex;
  std::vector<Json> navigations;
  bool listening = false;
  std::thread reader([&] {
    try {
      for (;;) {
        Json frame = events->read_json();
        std::lock_guard lock(mutex);
        if (frame.value("event", "") == "davore-opened") listening = true;
        if (frame.value("event", "") == "workbench-browser-navigation") navigations.push_back(frame["payload"]);
      }
    } catch (const std::exception&) {
      // The program ended.
    }
  });
  // However the test ends, the program stops first, which ends the reader.
  struct StopThenJoin {
    VelmoraRun& run;
    std::thread& reader;
    ~StopThenJoin() {
      if (run.running()) (void)run.stop();
      reader.join();
    }
  } stop_then_join{*run_, reader};
  const auto reported = [&](const Json& expected, std::ptrdiff_t times = 1) {
    return eventually([&] {
      std::lock_guard lock(mutex);
      return std::ranges::count(navigations, expected) >= times;
    });
  };
  const auto seen = [&] {
    std::lock_guard lock(mutex);
    return Json(navigations).dump();
  };
  const auto navigation = [&](const std::string& url, bool loading, bool committed, const Json& error) {
    return Json{{"tab", tab}, {"url", url}, {"loading", loading}, {"committed", committed}, {"error", error}};
  };
  const auto call_tab = [&](const Json& request) {
    return run_->call("workbench_browser_tab", {{"tab", tab}, {"request", request}});
  };

  // The socket hears events once an event to every window reaches it.
  ASSERT_TRUE(eventually([&] {
    (void)run_->call("open_davore", {{"width", 900}, {"height", 640}});
    std::lock_guard lock(mutex);
    return listening;
  }));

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
    std::lock_guard lock(mutex);
    return std::ranges::any_of(navigations, [](const Json& one) {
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

}  // namespace
}  // namespace velmora::test
