// WebKit's helper processes seen from outside, as a hostile page or another
// program treats them: killed as they start, stopped, kept busy by a script
// that never returns; and what workbench tabs cost once they are closed
// (gtk_desktop_fixture.hpp: Xvfb and openbox).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "support/process_table.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

const std::string kEngineTab = "3d5e0c7a-91b4-4f2e-8a6d-5c1b7e9f2a40";

// Whether `pid` still runs (a zombie has ended; its parent has not yet
// collected it).
bool still_runs(pid_t pid) {
  const std::vector<ProcessEntry> every = process_table();
  return std::ranges::any_of(every, [&](const ProcessEntry& p) { return p.pid == pid && p.state != 'Z'; });
}

std::size_t entries_in(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

ScriptedResponse html_page(std::string body) {
  return ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::move(body)};
}

class GtkEngineProcessesProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    site_.route("GET", "/page", html_page("<html><body>a page</body></html>"));
    // Says it runs, then never returns to WebKit.
    site_.route("GET", "/busy",
                html_page("<html><body><script>"
                     "fetch('/running').then(() => { for (;;) {} });"
                     "</script></body></html>"));
    site_.route("GET", "/running", html_page("ok"));
    GtkDesktopProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    events_ = std::make_unique<HeardEvents>(*run_);
    // The socket hears events once an event to every window reaches it.
    ASSERT_TRUE(eventually([&] {
      (void)run_->call("open_davore", {{"width", 900}, {"height", 640}});
      return events_->heard("davore-opened");
    }));
  }

  void TearDown() override {
    // A test that failed leaves no stopped process behind.
    for (pid_t pid : stopped_) (void)::kill(pid, SIGKILL);
    GtkDesktopProgram::TearDown();
    events_.reset();
  }

  BridgeAnswer tab(const Json& request) { return run_->call("workbench_browser_tab", {{"tab", kEngineTab}, {"request", request}}); }

  BridgeAnswer open_tab(const std::string& url) {
    return tab({{"operation", "open"},
                {"url", url},
                {"bounds", {{"x", 0}, {"y", 0}, {"width", 300}, {"height", 200}}}});
  }

  // How many loads of `url` the tab finished without an error.
  std::size_t finished_loads(const std::string& url) const {
    std::size_t count = 0;
    for (const Json& heard : events_->payloads("workbench-browser-navigation")) {
      if (heard.value("url", "") == url && !heard.value("loading", true) && heard["error"].is_null()) ++count;
    }
    return count;
  }

  // WebKit's processes as the program's children: those in its own process
  // group (each child the program starts itself has a group of its own).
  std::vector<ProcessEntry> engine_children() const {
    const std::vector<ProcessEntry> every = process_table();
    const auto program = std::ranges::find_if(every, [&](const ProcessEntry& p) { return p.pid == run_->pid(); });
    std::vector<ProcessEntry> found;
    if (program == every.end()) return found;
    for (const ProcessEntry& process : every) {
      if (process.ppid == program->pid && process.group == program->group) found.push_back(process);
    }
    return found;
  }

  struct Counts {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    std::size_t engine_children = 0;
    std::map<std::string, int> kinds;  // what the descriptors are, by kind
  };
  Counts counts() const {
    const fs::path proc = "/proc/" + std::to_string(run_->pid());
    Counts found{entries_in(proc / "task"), 0, engine_children().size(), {}};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc / "fd", error)) {
      std::string target = fs::read_symlink(entry.path(), error).string();
      // WebKit's watch of the machine's memory (/proc/meminfo, the memory
      // cgroup's files), opened once for the whole program with its first
      // page process of outside pages, is no tab's.
      if (target.starts_with("/proc/") || target.starts_with("/sys/")) continue;
      if (const auto bracket = target.find(":["); bracket != std::string::npos) target.resize(bracket);
      ++found.descriptors;
      ++found.kinds[target];
    }
    return found;
  }
  static std::string text(const Counts& c) {
    std::string kinds;
    for (const auto& [kind, count] : c.kinds) kinds += " " + kind + "=" + std::to_string(count);
    return std::to_string(c.threads) + " threads, " + std::to_string(c.descriptors) + " descriptors (" + kinds +
           " ), " + std::to_string(c.engine_children) + " WebKit children";
  }

  LoopbackHttpServer site_;
  std::unique_ptr<HeardEvents> events_;
  std::vector<pid_t> stopped_;
};

// Another program kills each of WebKit's helpers the moment it appears,
// before the helper could tell WebKit who it is: the tab's network process
// and its page process. The program goes on, its windows too, and the tab
// loads its page once the helpers are left alone.
TEST_F(GtkEngineProcessesProgram, HelpersKilledAsTheyStartEndNoWindowAndTheTabLoadsAfterwards) {
  std::set<pid_t> known;
  for (const ProcessEntry& child : engine_children()) known.insert(child.pid);
  std::atomic<bool> stop{false};
  std::atomic<int> killed{0};
  std::thread killer([&] {
    while (!stop && killed < 3) {
      for (const ProcessEntry& child : engine_children()) {
        // Forked, not yet the helper's program: looked at again next time.
        if (child.name == "velmora" || known.contains(child.pid)) continue;
        known.insert(child.pid);
        if (child.name == "WebKitNetworkPr" || child.name == "bwrap") {
          (void)::kill(child.pid, SIGKILL);
          ++killed;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::string page = site_.url("/page");
  const BridgeAnswer opened = open_tab(page);
  EXPECT_TRUE(eventually([&] { return killed >= 2 || !still_runs(run_->pid()); })) << run_->err();
  // The helpers WebKit starts again are left alone once they lived a moment.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  killer.join();
  ASSERT_TRUE(opened.ok) << opened.error();
  // A helper killed before it said who it is reached the start guard,
  // which answered for it (without the guard WebKit ends the program).
  EXPECT_TRUE(eventually([&] {
    return run_->err().find("a page engine helper process ended as it started") != std::string::npos;
  })) << "the start guard never answered for a helper killed as it started\n" << run_->err();

  const BridgeAnswer shown = run_->call("open_davore", {{"width", 900}, {"height", 640}});
  ASSERT_TRUE(shown.ok) << shown.error() << run_->err();
  EXPECT_FALSE(window_id("main").empty()) << run_->err();
  const std::string again = site_.url("/page?again");
  ASSERT_TRUE(tab({{"operation", "navigate"}, {"url", again}}).ok) << run_->err();
  EXPECT_TRUE(eventually([&] { return finished_loads(again) == 1; }))
      << Json(events_->payloads("workbench-browser-navigation")).dump() << run_->err();
  EXPECT_EQ(run_->stop().exit_code, 0) << run_->err();
}

// The page processes of the program's tree now.
std::vector<ProcessEntry> page_processes(pid_t program) {
  std::vector<ProcessEntry> found = descendants(program);
  std::erase_if(found, [](const ProcessEntry& p) { return p.name != "WebKitWebProces" || p.state == 'Z'; });
  return found;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Kills every page process of the program's tree that is not in `known`
// the moment it appears, on a thread of its own, until `stop`; counts them
// in `killed`.
std::thread kill_page_processes_as_they_start(pid_t program, std::set<pid_t> known, std::atomic<bool>& stop,
                                              std::atomic<int>& killed) {
  return std::thread([program, known = std::move(known), &stop, &killed]() mutable {
    while (!stop) {
      for (const ProcessEntry& process : descendants(program)) {
        if (known.contains(process.pid)) continue;
        // Forked, not yet the page process: looked at again next time. Its
        // sandbox (bubblewrap) is left alone: killed, it would leave the
        // page process below it to live on outside the program's tree.
        if (process.name != "WebKitWebProces") continue;
        known.insert(process.pid);
        if (::kill(process.pid, SIGKILL) == 0) ++killed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

// The page process the application's windows share is killed, and from
// then on every page process WebKit starts is killed as it appears, as
// when it cannot start at all, until the davore said its page could not be
// shown; whether it said so within 20 s.
bool give_the_davores_page_up(VelmoraRun& run, std::atomic<int>& killed) {
  const std::vector<ProcessEntry> shared = page_processes(run.pid());
  if (shared.size() != 1) return false;
  std::set<pid_t> known;
  for (const ProcessEntry& process : descendants(run.pid())) known.insert(process.pid);
  std::atomic<bool> stop{false};
  std::thread killer = kill_page_processes_as_they_start(run.pid(), std::move(known), stop, killed);
  const bool ended = ::kill(shared.front().pid, SIGKILL) == 0;
  // Within seconds; unbounded, the starts go on hundreds of times.
  const bool said = ended && eventually(
      [&] { return count_of(run.err(), "window main: its page could not be shown") > 0; }, std::chrono::seconds(20));
  // Nothing is started again after it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  killer.join();
  return said;
}

// The windows start the shared page process again a few times, then the
// davore says its page could not be shown, once; the program and its
// window commands go on.
TEST_F(GtkEngineProcessesProgram, APageProcessThatCannotStartIsStartedAFewTimesThenTheWindowSaysSo) {
  std::atomic<int> killed{0};
  EXPECT_TRUE(give_the_davores_page_up(*run_, killed)) << run_->err();
  std::printf("%d page processes killed as they started, %zu running\n", killed.load(),
              page_processes(run_->pid()).size());
  // The few starts again, each window's first start perhaps a process of
  // its own.
  EXPECT_LE(killed.load(), 8) << run_->err();
  EXPECT_EQ(count_of(run_->err(), "window main: its page could not be shown"), 1u) << run_->err();
  const BridgeAnswer shown = run_->call("open_davore", {{"width", 900}, {"height", 640}});
  EXPECT_TRUE(shown.ok) << shown.error() << run_->err();
  EXPECT_EQ(run_->stop().exit_code, 0) << run_->err();
}

// Once the davore gave its page up, the user's closing and opening it again
// starts the shared page process again, and the davore shows its page.
TEST_F(GtkEngineProcessesProgram, ADavoreThatGaveItsPageUpShowsItAgainWhenOpenedAgain) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  std::atomic<int> killed{0};
  ASSERT_TRUE(give_the_davores_page_up(*run_, killed)) << run_->err();
  ASSERT_TRUE(run_->call("close_davore").ok) << run_->err();
  ASSERT_TRUE(run_->call("open_davore", {{"width", 900}, {"height", 640}}).ok) << run_->err();
  EXPECT_TRUE(eventually([&] { return !page_processes(run_->pid()).empty(); })) << run_->err();
  EXPECT_TRUE(eventually([&] { return page_text(window_id("main")).find("window main") != std::string::npos; }))
      << run_->err();
  EXPECT_EQ(count_of(run_->err(), "window main: its page is started again"), 1u) << run_->err();
  EXPECT_EQ(run_->stop().exit_code, 0) << run_->err();
}

// The page process the application's windows share is killed: the windows
// load their pages again, and share one process again.
TEST_F(GtkEngineProcessesProgram, AfterTheSharedPageProcessIsKilledTheWindowsShareOneAgain) {
  const std::string main = window_id("main");
  ASSERT_FALSE(main.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return page_text(main).find("window main") != std::string::npos; }));
  // The davore's declared hidden windows have loaded by now.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::vector<ProcessEntry> before = page_processes(run_->pid());
  ASSERT_EQ(before.size(), 1u) << before.size();
  ASSERT_EQ(::kill(before.front().pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    const auto now = page_processes(run_->pid());
    return !now.empty() && now.front().pid != before.front().pid;
  })) << run_->err();
  ASSERT_TRUE(eventually([&] { return page_text(main).find("window main") != std::string::npos; })) << run_->err();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(page_processes(run_->pid()).size(), 1u) << run_->err();
  EXPECT_EQ(run_->stop().exit_code, 0) << run_->err();
}

// Tabs opened and closed again, each loading its page: once closed, the
// program holds what it held before the first, the tabs' web context and
// its network process included.
TEST_F(GtkEngineProcessesProgram, ClosedTabsGiveBackTheirNetworkProcessThreadsAndDescriptors) {
  // Settled: the davore's page has loaded and nothing else starts.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Counts before = counts();
  const std::string page = site_.url("/page");
  constexpr std::size_t kCycles = 40;
  for (std::size_t cycle = 1; cycle <= kCycles; ++cycle) {
    ASSERT_TRUE(open_tab(page).ok) << "cycle " << cycle << ": " << run_->err();
    ASSERT_TRUE(eventually([&] { return finished_loads(page) == cycle; })) << "cycle " << cycle;
    ASSERT_TRUE(tab({{"operation", "close"}}).ok) << "cycle " << cycle;
  }
  // A few threads or descriptors come and go with the davore's own work.
  constexpr std::size_t kFew = 3;
  Counts after;
  EXPECT_TRUE(eventually([&] {
    after = counts();
    return after.engine_children == before.engine_children && after.threads <= before.threads + kFew &&
           after.descriptors <= before.descriptors + kFew;
  })) << "before the tabs: " << text(before) << "; after " << kCycles << " tabs closed: " << text(after);
}

// The memory a process holds of its own (private pages, resident or
// swapped out), in KiB, from /proc/PID/smaps_rollup; nullopt when it
// cannot be read.
std::optional<std::size_t> private_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::size_t total = 0;
  bool read = false;
  for (std::string line; std::getline(rollup, line);) {
    for (const char* field : {"Private_Clean:", "Private_Dirty:", "Swap:"}) {
      if (!line.starts_with(field)) continue;
      total += std::stoul(line.substr(std::strlen(field)));
      read = true;
    }
  }
  if (!read) return std::nullopt;
  return total;
}

// Tabs opened, loaded and closed again, many times over: the page process
// the application's windows share, whose pages hear of every tab, keeps
// nothing of each (50 MB over a thousand tabs at most, 51 KiB a tab). Its
// memory is read after each tab; what the page's engine has yet to collect
// only adds to a reading, so the least of the first and of the last readings
// are compared.
TEST_F(GtkEngineProcessesProgram, ClosedTabsLeaveTheSharedPageProcessAsItWas) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::vector<ProcessEntry> shared = page_processes(run_->pid());
  ASSERT_EQ(shared.size(), 1u) << run_->err();
  const std::string page = site_.url("/page");
  std::size_t loads = 0;
  std::vector<std::size_t> readings;
  const auto cycles = [&](std::size_t count) {
    for (std::size_t cycle = 1; cycle <= count; ++cycle) {
      ASSERT_TRUE(open_tab(page).ok) << "cycle " << cycle << ": " << run_->err();
      ++loads;
      ASSERT_TRUE(eventually([&] { return finished_loads(page) == loads; })) << "cycle " << cycle;
      ASSERT_TRUE(tab({{"operation", "close"}}).ok) << "cycle " << cycle;
      const std::optional<std::size_t> now = private_kib(shared.front().pid);
      ASSERT_TRUE(now.has_value()) << "the shared page process's memory cannot be read";
      readings.push_back(*now);
    }
  };
  // The first tabs build what every later one shares (the page's code for
  // its events, the engine's caches) and fill the console's log (console.js:
  // a hundred entries, a few events a tab).
  cycles(40);
  if (HasFatalFailure()) return;
  readings.clear();
  constexpr std::size_t kCycles = 200;
  constexpr std::size_t kWindow = 50;
  cycles(kCycles);
  if (HasFatalFailure()) return;
  const std::size_t first = *std::ranges::min_element(readings.begin(), readings.begin() + kWindow);
  const std::size_t last = *std::ranges::min_element(readings.end() - kWindow, readings.end());
  const double per_cycle = (static_cast<double>(last) - static_cast<double>(first)) / (kCycles - kWindow);
  std::printf("shared page process: at least %zu KiB over tabs 1 to %zu, %zu KiB over the last %zu of %zu: %.1f KiB a tab\n",
              first, kWindow, last, kWindow, kCycles, per_cycle);
  EXPECT_LT(per_cycle, 50.0 * 1000 * 1000 / 1024 / 1000) << first << " KiB, then " << last << " KiB";
}

// Which of WebKit's processes another program stops before the program
// ends: by name, the first started (the application's own pages') or the
// last (the busy tab's).
// With `hung_stop`, a task of the program never returns, so its orderly
// stop never ends and the forced one ends the process. The busy page is a
// workbench tab's, or with `in_shop` the recharge shop window's (a window
// of outside pages with a context of its own).
struct StoppedHelpers {
  const char* what;
  std::vector<std::pair<std::string, bool>> stopped;  // name, last started
  bool hung_stop = false;
  bool in_shop = false;
};

void PrintTo(const StoppedHelpers& helpers, std::ostream* out) { *out << helpers.what; }

class GtkEngineProcessesAtTheEnd : public GtkEngineProcessesProgram,
                                   public ::testing::WithParamInterface<StoppedHelpers> {
 protected:
  void SetUp() override {
    if (GetParam().hung_stop) home_.extra["VELMORA_TEST_FREEZE"] = "task";
    if (GetParam().in_shop) home_.extra["VELMORA_RECHARGE_SHOP_URL"] = site_.url("/busy");
    GtkEngineProcessesProgram::SetUp();
  }
};

// A page of outside pages whose script never returns, and some of WebKit's processes
// stopped by another program: the program's end ends every one of its
// processes, WebKit's included, within two seconds.
TEST_P(GtkEngineProcessesAtTheEnd, EndsEveryProcessOfTheProgramBusyOrStopped) {
  const BridgeAnswer opened =
      GetParam().in_shop ? run_->call("open_credit_recharge_window") : open_tab(site_.url("/busy"));
  ASSERT_TRUE(opened.ok) << opened.error();
  ASSERT_TRUE(eventually([&] {
    return std::ranges::any_of(site_.requests(), [](const RecordedRequest& r) { return r.path == "/running"; });
  }));
  const std::vector<ProcessEntry> tree = descendants(run_->pid());
  for (const auto& [name, last] : GetParam().stopped) {
    std::vector<pid_t> named;
    for (const ProcessEntry& process : tree) {
      if (process.name == name) named.push_back(process.pid);
    }
    ASSERT_FALSE(named.empty()) << name;
    const pid_t chosen = last ? std::ranges::max(named) : std::ranges::min(named);
    stopped_.push_back(chosen);
    ASSERT_EQ(::kill(chosen, SIGSTOP), 0) << name;
  }

  // Ended by the signal a user's session sends; the test's stop, which
  // reads the program's stderr to its end, waits for every process that
  // holds it, so it comes after the look.
  ASSERT_EQ(::kill(run_->pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return !still_runs(run_->pid()); }, std::chrono::seconds(5)));
  std::vector<std::string> left;
  EXPECT_TRUE(eventually(
      [&] {
        left.clear();
        for (const ProcessEntry& process : tree) {
          if (still_runs(process.pid)) left.push_back(process.name + " " + std::to_string(process.pid));
        }
        return left.empty();
      },
      std::chrono::seconds(2)))
      << Json(left).dump();
  for (const ProcessEntry& process : tree) {
    if (still_runs(process.pid)) (void)::kill(process.pid, SIGKILL);
  }
  // A stop that hangs ends by force, saying so.
  EXPECT_EQ(run_->stop().exit_code, GetParam().hung_stop ? 1 : 0) << run_->err();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, GtkEngineProcessesAtTheEnd,
    ::testing::Values(StoppedHelpers{"none", {}},
                      StoppedHelpers{"the busy tab's page process", {{"WebKitWebProces", true}}},
                      StoppedHelpers{"the tab's network process", {{"WebKitNetworkPr", true}}},
                      StoppedHelpers{"the front end's processes", {{"WebKitNetworkPr", false}, {"WebKitWebProces", false}}},
                      StoppedHelpers{"the tab's and the front end's",
                                     {{"WebKitNetworkPr", false}, {"WebKitWebProces", true}}},
                      StoppedHelpers{"none and a stop that hangs", {}, true},
                      StoppedHelpers{"none with the shop busy", {}, false, true},
                      StoppedHelpers{"the shop's page process", {{"WebKitWebProces", true}}, false, true},
                      StoppedHelpers{"the shop's network process", {{"WebKitNetworkPr", true}}, false, true},
                      StoppedHelpers{"the tab's and the front end's and a stop that hangs",
                                     {{"WebKitNetworkPr", false}, {"WebKitWebProces", true}}, true}),
    [](const ::testing::TestParamInfo<StoppedHelpers>& param_info) {
      std::string name;
      for (char c : std::string(param_info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

}  // namespace
}  // namespace velmora::test
