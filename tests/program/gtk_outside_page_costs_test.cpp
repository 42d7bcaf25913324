// What an outside page may cost the program on a display: the recharge shop
// posting messages far larger than its channel takes, a click that opens
// two hundred windows from the shop or from a workbench tab, and a tab's
// page asking to fill the screen. Window commands go on answering
// meanwhile, the program's memory stays bounded and SIGTERM still ends it
// (gtk_desktop_fixture.hpp: Xvfb and openbox).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "support/process_table.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test::outside_page_costs {
namespace {

using namespace velmora::test;

using core::Json;
using Clock = std::chrono::steady_clock;

// How soon a call counts as answered rather than held behind the page's
// traffic: an ordinary window command answers in milliseconds, one held
// behind the traffic of a hostile page waited four seconds and more, or for
// good.
std::chrono::milliseconds answered_promptly() { return scaled(std::chrono::seconds(3)); }

// Far above what the program holds with a few windows on the display (a
// few hundred MiB); a program that keeps what a page sends passes it within
// seconds.
constexpr long kMostResidentKib = 1024L * 1024;

ScriptedResponse html(std::string body) {
  return ScriptedResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::move(body)};
}
ScriptedResponse text(std::string body) {
  return ScriptedResponse{.headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

// The resident memory of process `pid` in KiB (VmRSS); 0 when it is gone.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class GtkOutsidePageCostsProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    // Each floods the shop's channel for good with messages of one shape
    // far above what it takes, and closes its window with the close
    // message once the test says so (/flooding answers "close"). It asks
    // from its flood's turn, at most every 50 ms: asking at every turn made
    // the network process and this server as busy as the flood itself.
    for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
             {"/shop-flood", "'x'.repeat(16 << 20)"},
             {"/shop-array-flood", "new Array(1 << 20).fill(1.5)"},
             {"/shop-object-flood", "({ big: 'x'.repeat(16 << 20), n: 1 })"}}) {
      site_.route("GET", path, html("<html><body><script>"
                                    "const post = (m) => window.webkit.messageHandlers.velmora.postMessage(m);"
                                    "const big = " + message + ";"
                                    "let asked = -1e9;"
                                    "const flood = () => {"
                                    "  try { for (let i = 0; i < 4; ++i) post(big); } catch (e) {}"
                                    "  if (performance.now() - asked >= 50) {"
                                    "    asked = performance.now();"
                                    "    fetch('/flooding').then(r => r.text()).then(t => {"
                                    "      if (t === 'close') post('{\"inspirationRecharge\":\"close-page\"}');"
                                    "      if (t === 'close-window') window.close();"
                                    "    }, () => {});"
                                    "  }"
                                    "  setTimeout(flood, 0);"
                                    "};"
                                    "flood();"
                                    "</script></body></html>"));
    }
    // Each floods the shop's channel for good with short messages, a
    // thousand and more a turn of its timer, and closes its window with the
    // close message once the test says so.
    for (const auto& [path, turn] : std::vector<std::pair<std::string, std::string>>{
             {"/shop-short-flood", "for (let i = 0; i < 2000; ++i) post(line);"},
             {"/shop-hello-flood", "for (let i = 0; i < 200; ++i) post('hello');"}}) {
      site_.route("GET", path, html("<html><body><script>"
                                    "const post = (m) => window.webkit.messageHandlers.velmora.postMessage(m);"
                                    "const line = 'x'.repeat(240);"
                                    "setInterval(() => { " + turn + " }, 0);"
                                    "const ask = () => fetch('/flooding').then(r => r.text()).then(t => {"
                                    "  if (t === 'close') post('{\"inspirationRecharge\":\"close-page\"}');"
                                    "  setTimeout(ask, 100);"
                                    "}, () => setTimeout(ask, 100));"
                                    "ask();"
                                    "</script></body></html>"));
    }
    // Downloads a file larger than the shop may download, then a small one
    // ten times a second.
    site_.route("GET", "/shop-downloads", html("<html><body><script>"
                                                "const get = (path) => {"
                                                "  const a = document.createElement('a');"
                                                "  a.href = path; a.download = '';"
                                                "  document.body.appendChild(a); a.click();"
                                                "  fetch('/download-asked');"
                                                "};"
                                                "get('/big'); let n = 0;"
                                                "setInterval(() => get('/small?' + n++), 100);"
                                                "</script></body></html>"));
    const auto attachment = [](const std::string& name, std::string body) {
      return ScriptedResponse{.headers = {{"Content-Type", "application/octet-stream"},
                                          {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
                              .body = std::move(body)};
    };
    site_.route("GET", "/big", attachment("big.bin", std::string(std::size_t{80} << 20, 'x')));
    site_.route("GET", "/small", attachment("small.bin", "a receipt"));
    site_.route("GET", "/download-asked", text("ok"));
    // Keeps 128 MiB more at every turn of its loop, without end.
    site_.route("GET", "/shop-grows", html("<html><body><script>"
                                            "const keep = [];"
                                            "const grow = () => {"
                                            "  for (let i = 0; i < 16; ++i) keep.push(new Float64Array(1 << 20).fill(Math.random()));"
                                            "  fetch('/growing');"
                                            "  setTimeout(grow, 0);"
                                            "};"
                                            "grow();"
                                            "</script></body></html>"));
    site_.route("GET", "/growing", text("ok"));
    // Keeps 128 MiB more without end in one task that never returns to its
    // loop, where the page engine's own memory check never runs.
    site_.route("GET", "/grows-in-one-task", html("<html><body><script>"
                                                   "setTimeout(() => { const keep = []; fetch('/growing');"
                                                   "  for (;;) keep.push(new Float64Array(1 << 24).fill(Math.random()));"
                                                   "}, 50);"
                                                   "</script></body></html>"));
    // One click opens a payment window on that page.
    site_.route("GET", "/pays-on-a-growing-page", html(
        "<html><body style='margin:0'><div id='all' style='position:fixed;left:0;top:0;right:0;bottom:0'>"
        "click</div><script>"
        "document.getElementById('all').addEventListener('click', () => {"
        "  fetch('/clicked'); window.open('/grows-in-one-task', '_blank');"
        "});</script></body></html>"));
    // Changes its address's fragment two hundred times a turn, for good,
    // saying so twice a second.
    site_.route("GET", "/hash-storm", html("<html><body><script>"
                                            "let n = 0; let said = 0;"
                                            "const storm = () => {"
                                            "  for (let i = 0; i < 200; ++i) location.hash = 'h' + n++;"
                                            "  if (Date.now() - said > 500) { said = Date.now(); fetch('/storming'); }"
                                            "  setTimeout(storm, 0);"
                                            "};"
                                            "storm();"
                                            "</script></body></html>"));
    site_.route("GET", "/storming", text("ok"));
    // Clicks its link to a port the page engine never connects to two
    // hundred times a turn, for good. (The engine holds the page's own
    // requests back meanwhile: it cannot say how it goes.)
    site_.route("GET", "/link-storm", html("<html><body><a id='to' href='http://127.0.0.1:6000/'>to</a><script>"
                                            "const to = document.getElementById('to');"
                                            "const storm = () => {"
                                            "  for (let i = 0; i < 200; ++i) to.click();"
                                            "  setTimeout(storm, 0);"
                                            "};"
                                            "storm();"
                                            "</script></body></html>"));
    // Sends itself to a port the page engine never connects to each turn,
    // for good.
    site_.route("GET", "/navigation-storm", html("<html><body><script>"
                                                  "const storm = () => {"
                                                  "  location.href = 'http://127.0.0.1:6000/';"
                                                  "  setTimeout(storm, 0);"
                                                  "};"
                                                  "storm();"
                                                  "</script></body></html>"));
    // Goes to a page it built itself, which would say it showed; then says
    // it stayed.
    site_.route("GET", "/shop-blob", html("<html><body><script>"
                                           "const page = new Blob(['<html><body><script>fetch(\"/blob-shown\")<' + "
                                           "'/script></body></html>'], { type: 'text/html' });"
                                           "location.href = URL.createObjectURL(page);"
                                           "setTimeout(() => fetch('/stayed'), 1000);"
                                           "</script></body></html>"));
    site_.route("GET", "/blob-shown", text("ok"));
    site_.route("GET", "/stayed", text("ok"));
    site_.route("GET", "/flooding", [this](const RecordedRequest&) {
      return text(!close_now_ ? "ok" : close_window_ ? "close-window" : "close");
    });
    // One click anywhere opens two hundred windows, a new address each.
    site_.route("GET", "/opens-windows", html(
        "<html><body style='margin:0'><div id='all' style='position:fixed;left:0;top:0;right:0;bottom:0'>"
        "click</div><script>"
        "document.getElementById('all').addEventListener('click', () => {"
        "  fetch('/clicked');"
        "  for (let i = 0; i < 200; ++i) window.open('/opened?n=' + i, '_blank');"
        "});</script></body></html>"));
    site_.route("GET", "/opened", html("<html><body>opened</body></html>"));
    // One click, one window, whose page closes it again.
    site_.route("GET", "/opens-one", html(
        "<html><body style='margin:0'><div id='all' style='position:fixed;left:0;top:0;right:0;bottom:0'>"
        "click</div><script>"
        "document.getElementById('all').addEventListener('click', () => window.open('/closes-itself', '_blank'));"
        "</script></body></html>"));
    site_.route("GET", "/closes-itself", html("<html><body><script>window.close();</script></body></html>"));
    site_.route("GET", "/clicked", text("ok"));
    // A click asks for the whole screen; the page tells how that went.
    site_.route("GET", "/fullscreen", html(
        "<html><body style='margin:0'><div id='all' style='position:fixed;left:0;top:0;right:0;bottom:0'>"
        "click</div><script>"
        "document.getElementById('all').addEventListener('click', () => {"
        "  const asked = document.documentElement.requestFullscreen ? "
        "    document.documentElement.requestFullscreen() : Promise.reject(new Error('none'));"
        "  asked.then(() => fetch('/fullscreen-entered'), () => fetch('/fullscreen-refused'));"
        "});</script></body></html>"));
    site_.route("GET", "/fullscreen-entered", text("ok"));
    site_.route("GET", "/fullscreen-refused", text("ok"));
    GtkDesktopProgram::SetUp();
  }

  void TearDown() override {
    GtkDesktopProgram::TearDown();
    // Calls held by the program end with it.
    held_.clear();
  }

  void shop_at(const std::string& path) { home_.extra["VELMORA_RECHARGE_SHOP_URL"] = site_.url(path); }

  std::size_t requests_of(const std::string& path) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(site_.requests(), [&](const RecordedRequest& r) { return r.path == path; }));
  }

  std::string recharge_log() const {
    std::ifstream in(home_.data() / "local" / "logs" / "recharge-window.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Our windows on the display now whose role begins with `prefix` ("" for
  // every shown window of ours, with a role or without).
  std::size_t shown_windows(const std::string& prefix) const {
    std::istringstream found(
        x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(run_->pid())}));
    std::size_t count = 0;
    for (std::string one; std::getline(found, one);) {
      if (prefix.empty() || x({"xprop", "-id", one, "WM_WINDOW_ROLE"}).find("= \"" + prefix) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  // `command` answered, and within answered_promptly(); what went wrong, or "".
  std::string prompt_answer_fault(const std::string& command, const Json& args,
                                  std::chrono::milliseconds limit = answered_promptly()) {
    const auto started = Clock::now();
    auto answer = std::async(std::launch::async, [this, command, args] { return run_->call(command, args); });
    const bool ready = answer.wait_for(limit) == std::future_status::ready;
    slowest_ = std::max(slowest_, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    if (!ready) {
      held_.push_back(std::move(answer));
      return command + " not answered within " + std::to_string(limit.count()) + " ms";
    }
    const BridgeAnswer got = answer.get();
    return got.ok ? std::string() : command + ": " + got.error();
  }

  // Window commands called one after the other for `length`, a pair every
  // kWatchPause; the first fault, or "". A GTK thread held longer than
  // `limit` shows in the next call whatever the pause; without one the
  // calls load the program, the X server and the window manager beside the
  // page under test, several cores for as long as the watch lasts.
  std::string window_commands_fault(std::chrono::seconds length,
                                    std::chrono::milliseconds limit = answered_promptly()) {
    const auto until = Clock::now() + length;
    for (int step = 0; Clock::now() < until; ++step) {
      for (const auto& [command, args] :
           {std::pair<std::string, Json>{"move_current_window_by", {{"dx", step % 2 ? -3 : 3}, {"dy", 0}}},
            std::pair<std::string, Json>{"get_davore_right_edge", Json::object()}}) {
        if (std::string fault = prompt_answer_fault(command, args, limit); !fault.empty()) return fault;
      }
      std::this_thread::sleep_for(kWatchPause);
    }
    return {};
  }
  static constexpr std::chrono::milliseconds kWatchPause{25};

  // Opens the workbench tab on `path`, 400 x 300 at (20, 30) of the davore;
  // its X window, or "" with the reason in `why`.
  std::string open_tab(const std::string& path, std::string& why) {
    if (davore_window().empty()) {
      why = "no davore window: " + run_->err();
      return {};
    }
    const BridgeAnswer opened = run_->call(
        "workbench_browser_tab",
        {{"tab", kTab},
         {"request",
          {{"operation", "open"},
           {"url", site_.url(path)},
           {"bounds", {{"x", 20}, {"y", 30}, {"width", 400}, {"height", 300}}}}}});
    if (!opened.ok) {
      why = opened.error();
      return {};
    }
    const std::string tab = window_id(std::string("workbench-browser-") + kTab);
    if (tab.empty() || !eventually([&] { return geometry(tab).viewable; })) why = "the tab never showed";
    return tab;
  }

  // The tab on `path`, whose page goes to a refused port without end,
  // reports some ten failed loads a second, never one a try; window
  // commands answer meanwhile, and SIGTERM ends the run in time.
  void expect_a_few_failed_loads_a_second(const std::string& path) {
    HeardEvents events(*run_);
    ASSERT_TRUE(open_davore_heard_by(events));
    std::string why;
    ASSERT_FALSE(open_tab(path, why).empty()) << why;
    const auto failures = [&] {
      return std::ranges::count_if(events.payloads("workbench-browser-navigation"),
                                   [](const Json& payload) { return !payload["error"].is_null(); });
    };
    ASSERT_TRUE(eventually([&] { return failures() >= 2; })) << run_->err();
    const auto before = failures();
    const auto started = Clock::now();
    EXPECT_EQ(window_commands_fault(std::chrono::seconds(5)), "");
    const auto heard = failures() - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%td failed loads told in %.1f s of the storm\n", heard, seconds);
    // Some ten a second; a report for each try is thousands.
    EXPECT_LE(static_cast<double>(heard), 12 * seconds + 2);
    EXPECT_GE(heard, 5);
    EXPECT_EQ(termination_fault(), "");
  }

  // SIGTERM ends the run in time and cleanly; what went wrong, or "".
  std::string termination_fault() {
    const auto started = Clock::now();
    const ProcessResult ended = run_->stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (ended.exit_code != 0) return "exit code " + std::to_string(ended.exit_code) + ": " + ended.err;
    if (took > scaled(std::chrono::seconds(2))) return "SIGTERM took " + std::to_string(took.count()) + " ms";
    return {};
  }

  static constexpr const char* kTab = "3d5e7f90-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
  LoopbackHttpServer site_;
  std::vector<std::future<BridgeAnswer>> held_;
  // The flooding shop is told to close its window, with the close message
  // or by window.close().
  std::atomic<bool> close_now_{false};
  bool close_window_ = false;
  // The slowest answer so far, printed (not judged).
  std::chrono::milliseconds slowest_{0};
};

// A shape of message the shop floods its channel with.
struct Flood {
  const char* what;
  const char* path;
  // What the program says of it on stderr, once; "" for nothing (a message
  // that is not a string is ignored).
  const char* said;
  // The page closes its window by window.close(), not with its message.
  bool by_window_close = false;
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.what; }

class GtkShopFloodProgram : public GtkOutsidePageCostsProgram, public ::testing::WithParamInterface<Flood> {
 protected:
  void SetUp() override {
    shop_at(GetParam().path);
    close_window_ = GetParam().by_window_close;
    GtkOutsidePageCostsProgram::SetUp();
  }
};

// How soon a call counts as answered under a flood: a message WebKit read
// into the program held the GTK thread 650 ms and more each.
std::chrono::milliseconds answered_under_flood() { return scaled(std::chrono::milliseconds(1500)); }
// The program with the davore and the shop on the display holds some
// 170 MiB; one that reads what the shop floods passes this in seconds.
constexpr long kMostResidentUnderFloodKib = 300L * 1024;

// Messages of any shape far above what the shop's channel takes are
// dropped before they cost the program anything: a long string is said
// once, window commands answer promptly and memory stays bounded all
// along, and the shop's close message, exact and short, or its
// window.close() still closes it.
TEST_P(GtkShopFloodProgram, MessagesAboveTheChannelsBoundCostNothingAndTheCloseMessageStillCloses) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  const std::string shop = window_id("credit_recharge");
  ASSERT_FALSE(shop.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return requests_of("/flooding") >= 2; })) << run_->err();

  long most_resident = 0;
  std::string fault;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (fault.empty() && Clock::now() < until) {
    fault = window_commands_fault(std::chrono::seconds(1), answered_under_flood());
    most_resident = std::max(most_resident, resident_kib(run_->pid()));
  }
  EXPECT_EQ(fault, "");
  EXPECT_LT(most_resident, kMostResidentUnderFloodKib) << "KiB";
  std::printf("the program held at most %ld MiB during the flood; the slowest call took %lld ms\n",
              most_resident / 1024, static_cast<long long>(slowest_.count()));
  // The page went on flooding all along.
  const std::size_t rounds = requests_of("/flooding");
  EXPECT_TRUE(eventually([&] { return requests_of("/flooding") > rounds + 10; }));
  const std::string said = GetParam().said;
  if (!said.empty()) {
    EXPECT_EQ(count_of(run_->err(), said), 1u) << run_->err();
  }
  EXPECT_EQ(count_of(run_->err(), "posted a message of"), said.empty() ? 0u : 1u) << run_->err();

  close_now_ = true;
  EXPECT_TRUE(eventually([&] { return !geometry(shop).viewable; })) << recharge_log() << run_->err();
  EXPECT_NE(recharge_log().find("window destroyed: credit_recharge\n"), std::string::npos) << recharge_log();
  EXPECT_EQ(termination_fault(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Floods, GtkShopFloodProgram,
    ::testing::Values(Flood{"strings", "/shop-flood", "window credit_recharge posted a message of 16777216 characters"},
                      Flood{"strings_then_window_close", "/shop-flood",
                            "window credit_recharge posted a message of 16777216 characters", true},
                      Flood{"arrays", "/shop-array-flood", ""}, Flood{"objects", "/shop-object-flood", ""}),
    [](const ::testing::TestParamInfo<Flood>& flood) { return std::string(flood.param.what); });

class GtkShopShortFloodProgram : public GtkOutsidePageCostsProgram,
                                 public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    shop_at(GetParam());
    GtkOutsidePageCostsProgram::SetUp();
  }
};

// How long the GTK thread may take to answer the window manager's ping, and
// a call the program: far below what a flood of short messages held them.
std::chrono::milliseconds gtk_answers_within() { return scaled(std::chrono::milliseconds(100)); }
std::chrono::milliseconds calls_answer_within() { return scaled(std::chrono::milliseconds(500)); }

// A flood of short messages, each within the channel's bound, is taken at
// the channel's rate alone, the rest dropped and said once: the GTK thread
// answers the window manager's pings promptly and calls from another client
// answer within half a second all along, and the shop's close message,
// posted between the flood's turns, still closes its window.
TEST_P(GtkShopShortFloodProgram, ATurnsFloodOfShortMessagesIsTakenAtTheChannelsRate) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  const std::string shop = window_id("credit_recharge");
  ASSERT_FALSE(shop.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return requests_of("/flooding") >= 3; })) << run_->err();

  auto pings = std::async(std::launch::async, [&] { return run_process({WM_PINGER_PROGRAM, shop, "6"}, x_env()); });
  long most_resident = 0;
  std::string fault;
  const auto until = Clock::now() + std::chrono::seconds(6);
  while (fault.empty() && Clock::now() < until) {
    fault = window_commands_fault(std::chrono::seconds(1), calls_answer_within());
    most_resident = std::max(most_resident, resident_kib(run_->pid()));
  }
  const ProcessResult pinged = pings.get();
  EXPECT_EQ(fault, "");
  std::printf("%s; the slowest call took %lld ms, the program held at most %ld MiB\n", pinged.out.c_str(),
              static_cast<long long>(slowest_.count()), most_resident / 1024);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(pinged.out, found, std::regex(R"(pings=(\d+) answered=(\d+) worst_ms=(\d+))")))
      << pinged.out << pinged.err;
  EXPECT_GE(std::stol(found[1]), 100) << pinged.out;
  EXPECT_EQ(found[1], found[2]) << pinged.out;
  EXPECT_LE(std::stol(found[3]), gtk_answers_within().count()) << pinged.out;
  EXPECT_LT(most_resident, kMostResidentUnderFloodKib) << "KiB";
  EXPECT_TRUE(eventually([&] {
    return count_of(run_->err(), "window credit_recharge posted more than the 500 messages a second") == 1;
  })) << run_->err();

  close_now_ = true;
  EXPECT_TRUE(eventually([&] { return !geometry(shop).viewable; })) << recharge_log() << run_->err();
  EXPECT_EQ(count_of(run_->err(), "posted more than the"), 1u) << run_->err();
  EXPECT_EQ(termination_fault(), "");
}

INSTANTIATE_TEST_SUITE_P(Floods, GtkShopShortFloodProgram,
                         ::testing::Values("/shop-short-flood", "/shop-hello-flood"),
                         [](const ::testing::TestParamInfo<const char*>& path) {
                           return std::string(path.param).substr(6) == "short-flood" ? "long_lines" : "hellos";
                         });

class GtkShopOpensWindowsProgram : public GtkOutsidePageCostsProgram {
 protected:
  void SetUp() override {
    shop_at("/opens-windows");
    GtkOutsidePageCostsProgram::SetUp();
  }
};

// A click that opens two hundred pop-ups gets the few payment windows a
// payment needs; the rest are refused, logged once.
TEST_F(GtkShopOpensWindowsProgram, OneClickOpensAFewPaymentWindowsAndTheRestAreRefused) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  const std::string shop = window_id("credit_recharge");
  ASSERT_FALSE(shop.empty()) << run_->err();
  ASSERT_TRUE(eventually([&] { return geometry(shop).viewable; }));
  ASSERT_TRUE(click_until(shop, 60, 60, [&] { return requests_of("/clicked") > 0; })) << run_->err();
  // Window commands answer while the page asks for its windows.
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(3)), "");
  ASSERT_TRUE(eventually([&] { return recharge_log().find("blocked popup: ") != std::string::npos; }))
      << recharge_log();
  const std::string log = recharge_log();
  EXPECT_EQ(count_of(log, "blocked popup: "), 1u) << log;
  EXPECT_EQ(count_of(log, "payment popup host="), 3u) << log;
  EXPECT_TRUE(eventually([&] { return shown_windows("credit_recharge_payment_") == 3; }));
  EXPECT_TRUE(eventually([&] { return requests_of("/opened") == 3; })) << requests_of("/opened");

  ASSERT_TRUE(run_->call("close_credit_recharge_window").ok);
  EXPECT_TRUE(eventually([&] { return shown_windows("credit_recharge") == 0; }));
  EXPECT_EQ(termination_fault(), "");
}

// A tab's click that opens two hundred pop-ups gets a few windows; the
// rest open nothing.
TEST_F(GtkOutsidePageCostsProgram, OneClickInATabOpensAFewWindowsAndTheRestNothing) {
  std::string why;
  const std::string tab = open_tab("/opens-windows", why);
  ASSERT_FALSE(tab.empty()) << why;
  const std::size_t before = shown_windows("");
  ASSERT_TRUE(click_until(tab, 60, 60, [&] { return requests_of("/clicked") > 0; })) << run_->err();
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(3)), "");
  EXPECT_TRUE(eventually([&] { return shown_windows("") == before + 3; })) << shown_windows("");
  EXPECT_TRUE(eventually([&] { return requests_of("/opened") >= 3; })) << run_->err();
  // Each load was asked for by then; none beyond the three windows.
  EXPECT_EQ(requests_of("/opened"), 3u);
  EXPECT_EQ(shown_windows(""), before + 3);
  EXPECT_EQ(termination_fault(), "");
}

// A pop-up that goes gives its place back: one after the other, more
// pop-ups than may be open at once open.
TEST_F(GtkOutsidePageCostsProgram, ATabsPopupsThatCloseMakeRoomForMore) {
  std::string why;
  const std::string tab = open_tab("/opens-one", why);
  ASSERT_FALSE(tab.empty()) << why;
  const std::size_t before = shown_windows("");
  for (std::size_t opened = 1; opened <= 5; ++opened) {
    ASSERT_TRUE(click_until(tab, 60, 60, [&] { return requests_of("/closes-itself") >= opened; })) << opened;
    ASSERT_TRUE(eventually([&] { return shown_windows("") == before; })) << opened;
  }
  EXPECT_EQ(requests_of("/closes-itself"), 5u);
}

// A tab's page that asks for the whole screen is refused: the tab stays in
// its bounds, and moving the davore moves it along at the window
// commands' usual pace.
TEST_F(GtkOutsidePageCostsProgram, ATabsPageCannotFillTheScreen) {
  std::string why;
  const std::string tab = open_tab("/fullscreen", why);
  ASSERT_FALSE(tab.empty()) << why;
  const std::string main = window_id("main");
  ASSERT_TRUE(eventually([&] { return shown_in(tab, main, 20, 30, 400, 300); }));
  ASSERT_TRUE(click_until(tab, 60, 60, [&] {
    return requests_of("/fullscreen-refused") + requests_of("/fullscreen-entered") > 0;
  })) << run_->err();
  EXPECT_EQ(requests_of("/fullscreen-entered"), 0u);
  EXPECT_EQ(requests_of("/fullscreen-refused"), 1u);
  EXPECT_FALSE(has_state(tab, "_NET_WM_STATE_FULLSCREEN")) << x({"xprop", "-id", tab});
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(3)), "");
  EXPECT_TRUE(eventually([&] { return shown_in(tab, main, 20, 30, 400, 300); }))
      << x({"xwininfo", "-id", tab}) << x({"xwininfo", "-id", main});
}

// A tab's page that changes its address in place without end costs the
// program a report every tenth of a second at most, and its changes are
// bounded to a rate in its own process: window commands answer within half
// a second meanwhile, the program stays within 50 MiB of where it was, the
// front end hears a few changes a second, and SIGTERM ends the run in time.
TEST_F(GtkOutsidePageCostsProgram, ATabsPageChangingItsAddressWithoutEndCostsAFewReportsASecond) {
  HeardEvents events(*run_);
  ASSERT_TRUE(open_davore_heard_by(events));
  std::string why;
  ASSERT_FALSE(open_tab("/hash-storm", why).empty()) << why;
  ASSERT_TRUE(eventually([&] { return requests_of("/storming") >= 2; })) << run_->err();
  const std::size_t before = events.payloads("workbench-browser-navigation").size();
  const long resident_before = resident_kib(run_->pid());
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(5), scaled(std::chrono::milliseconds(500))), "");
  const long grown = resident_kib(run_->pid()) - resident_before;
  const std::size_t heard = events.payloads("workbench-browser-navigation").size() - before;
  std::printf("%zu address changes told in some 5 s of the storm; the program grew %ld KiB, its slowest call "
              "took %lld ms\n", heard, grown, static_cast<long long>(slowest_.count()));
  EXPECT_LT(grown, 50L * 1024) << "KiB";
  // Some 50 in 5 s; a report for each change is thousands.
  EXPECT_LE(heard, 120u);
  EXPECT_GE(heard, 5u);
  EXPECT_EQ(termination_fault(), "");
}

// A tab's page that clicks its link to a refused port without end costs
// the program a failed load every tenth of a second at most, as its
// address changes do: window commands answer meanwhile, and SIGTERM ends
// the run in time.
TEST_F(GtkOutsidePageCostsProgram, ATabsPageClickingARefusedLinkWithoutEndCostsAFewReportsASecond) {
  expect_a_few_failed_loads_a_second("/link-storm");
}

// So does one whose script sends it to a refused port without end (heard
// in its page process, paced there and here).
TEST_F(GtkOutsidePageCostsProgram, ATabsPageNavigatingToARefusedPortWithoutEndCostsAFewReportsASecond) {
  expect_a_few_failed_loads_a_second("/navigation-storm");
}

class GtkShopBlobProgram : public GtkOutsidePageCostsProgram {
 protected:
  void SetUp() override {
    shop_at("/shop-blob");
    GtkOutsidePageCostsProgram::SetUp();
  }
};

// The shop window shows web pages only: a page the shop built itself (a
// blob: address) is never shown, and the shop's page stays.
TEST_F(GtkShopBlobProgram, TheShopNeverShowsAPageItBuiltItself) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  EXPECT_TRUE(eventually([&] { return requests_of("/stayed") > 0 || requests_of("/blob-shown") > 0; }));
  EXPECT_EQ(requests_of("/blob-shown"), 0u);
  EXPECT_EQ(requests_of("/stayed"), 1u);
}

class GtkShopDownloadsProgram : public GtkOutsidePageCostsProgram {
 protected:
  void SetUp() override {
    shop_at("/shop-downloads");
    GtkOutsidePageCostsProgram::SetUp();
  }
};

// The files in the user's download folder, with their sizes.
std::map<std::string, std::uintmax_t> downloaded(const std::filesystem::path& folder) {
  std::map<std::string, std::uintmax_t> found;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    found[it->path().filename().string()] = it->file_size(error);
  }
  return found;
}

// The shop's downloads are asked about, one at a time: the others meanwhile
// are refused, said once; nothing is saved before the user's yes, and a
// download larger than an outside page may have is stopped at its bound.
TEST_F(GtkShopDownloadsProgram, TheShopsDownloadsAreAskedAboutOneAtATimeAndBounded) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  const auto questions = [&] {
    std::istringstream found(x({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(run_->pid()),
                                "--name", "下载确认"}));
    std::vector<std::string> ids;
    for (std::string id; std::getline(found, id);) ids.push_back(id);
    return ids;
  };
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] { return !(shown = questions()).empty(); })) << run_->err();
  const std::size_t asked = requests_of("/download-asked");
  ASSERT_TRUE(eventually([&] { return requests_of("/download-asked") >= asked + 20; }));
  EXPECT_EQ(questions().size(), 1u);
  const auto downloads = home_.home() / "Downloads";
  EXPECT_EQ(downloaded(downloads), (std::map<std::string, std::uintmax_t>{}));
  EXPECT_EQ(count_of(run_->err(), "is refused: a question about another download of the window is open"), 1u)
      << run_->err();

  // Yes to the large file: it stops at the bound, and what WebKit wrote
  // of it goes.
  keys(shown.front(), {"Tab", "Return"});
  EXPECT_TRUE(eventually([&] { return count_of(run_->err(), "is stopped: it passed the 67108864 bytes") == 1; }))
      << run_->err();
  EXPECT_TRUE(eventually([&] {
    const auto files = downloaded(downloads);
    return !files.contains("big.bin") || files.at("big.bin") == 0;
  })) << run_->err();
  // Yes to the next, a small one: saved.
  ASSERT_TRUE(eventually([&] { return (shown = questions()).size() == 1; })) << run_->err();
  keys(shown.front(), {"Tab", "Return"});
  EXPECT_TRUE(eventually([&] { return downloaded(downloads).contains("small.bin"); })) << run_->err();
  EXPECT_EQ(termination_fault(), "");
}

class GtkShopGrowsProgram : public GtkOutsidePageCostsProgram {
 protected:
  void SetUp() override {
    shop_at("/shop-grows");
    GtkOutsidePageCostsProgram::SetUp();
  }
};

// Far above the 1 GiB an outside page's process may hold, and what WebKit
// lets it pass by before it looks again; a page process left alone passes
// it within seconds.
constexpr long kMostPageProcessKib = 3L * 1024 * 1024;

// A shop page that keeps memory without end: its page process is ended at
// its bound, each time it is loaded again, until the window gives it up;
// the program and the davore go on, and no process of the program's tree
// ever holds much more than the bound.
TEST_F(GtkShopGrowsProgram, APageThatGrowsWithoutEndIsEndedAtItsBoundAndTheProgramGoesOn) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  ASSERT_TRUE(eventually([&] { return requests_of("/growing") >= 2; })) << run_->err();
  long most_page = 0;
  long most_program = 0;
  const auto until = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < until && most_page < kMostPageProcessKib) {
    for (const ProcessEntry& process : descendants(run_->pid())) {
      most_page = std::max(most_page, resident_kib(process.pid));
    }
    most_program = std::max(most_program, resident_kib(run_->pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("the largest of the program's processes held %ld MiB, the program %ld MiB\n", most_page / 1024,
              most_program / 1024);
  ASSERT_LT(most_page, kMostPageProcessKib) << "KiB";
  EXPECT_LT(most_program, kMostResidentKib) << "KiB";
  EXPECT_TRUE(eventually([&] {
    return count_of(run_->err(), "window credit_recharge: its page could not be shown") == 1;
  })) << run_->err();
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(2)), "");
  EXPECT_EQ(termination_fault(), "");
}

// The largest resident memory any process of the program's tree held while
// it looked (every 50 ms, on a thread of its own, until it goes). A process
// past `most_kib` is killed at once: a page growing without a bound would
// take the machine's memory.
class LargestProcess {
 public:
  LargestProcess(pid_t program, long most_kib)
      : thread_([this, program, most_kib] {
          while (!stop_) {
            for (const ProcessEntry& process : descendants(program)) {
              const long held = resident_kib(process.pid);
              if (held > most_kib) (void)::kill(process.pid, SIGKILL);
              most_ = std::max(most_.load(), held);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~LargestProcess() {
    stop_ = true;
    thread_.join();
  }
  long most_kib() const { return most_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> most_{0};
  std::thread thread_;
};

// Below the 1.5 GiB an outside page's process may reach before it is ended
// (its bound is 1 GiB of its own memory, looked at ten times a second).
constexpr long kMostOutsidePageProcessKib = 1536L * 1024;

// An outside page that allocates in one task without end (the page
// engine's own memory check waits for the task's end) is ended below
// 1.5 GiB in a workbench tab, the shop and a payment window: the window
// says its page process passed its bound, and the program and its other
// windows go on.
TEST_F(GtkOutsidePageCostsProgram, ATabsPageGrowingInOneTaskIsEndedAtItsBound) {
  LargestProcess largest(run_->pid(), kMostOutsidePageProcessKib + 256 * 1024);
  std::string why;
  ASSERT_FALSE(open_tab("/grows-in-one-task", why).empty()) << why;
  EXPECT_TRUE(eventually([&] {
    return count_of(run_->err(), std::string("window workbench-browser-") + kTab +
                                     ": its page process passed its memory bound and was ended") == 1;
  })) << run_->err();
  std::printf("the largest process held %ld MiB\n", largest.most_kib() / 1024);
  EXPECT_LT(largest.most_kib(), kMostOutsidePageProcessKib) << "KiB";
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(2)), "");
  EXPECT_EQ(termination_fault(), "");
}

class GtkShopOnPageProgram : public GtkOutsidePageCostsProgram, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    shop_at(GetParam());
    GtkOutsidePageCostsProgram::SetUp();
  }
};

TEST_P(GtkShopOnPageProgram, AShopPageGrowingInOneTaskIsEndedAtItsBound) {
  LargestProcess largest(run_->pid(), kMostOutsidePageProcessKib + 256 * 1024);
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  const bool pays = std::string(GetParam()) == "/pays-on-a-growing-page";
  if (pays) {
    const std::string shop = window_id("credit_recharge");
    ASSERT_TRUE(eventually([&] { return !shop.empty() && geometry(shop).viewable; })) << run_->err();
    ASSERT_TRUE(click_until(shop, 60, 60, [&] { return requests_of("/clicked") > 0; })) << run_->err();
  }
  const std::string ended = pays ? "window credit_recharge_payment_" : "window credit_recharge:";
  EXPECT_TRUE(eventually([&] {
    return count_of(run_->err(), ended) > 0 &&
           run_->err().find("its page process passed its memory bound and was ended") != std::string::npos;
  })) << run_->err();
  // The shop's window loads its page again after each end: it goes now.
  ASSERT_TRUE(run_->call("close_credit_recharge_window").ok) << run_->err();
  std::printf("the largest process held %ld MiB\n", largest.most_kib() / 1024);
  EXPECT_LT(largest.most_kib(), kMostOutsidePageProcessKib) << "KiB";
  EXPECT_LT(resident_kib(run_->pid()), kMostResidentKib) << "KiB";
  EXPECT_EQ(window_commands_fault(std::chrono::seconds(2)), "");
  EXPECT_EQ(termination_fault(), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, GtkShopOnPageProgram,
                         ::testing::Values("/grows-in-one-task", "/pays-on-a-growing-page"),
                         [](const ::testing::TestParamInfo<const char*>& path) {
                           return std::string(path.param) == "/grows-in-one-task" ? "the_shop" : "a_payment_window";
                         });

}  // namespace
}  // namespace velmora::test::outside_page_costs
