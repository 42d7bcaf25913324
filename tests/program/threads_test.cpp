// The program's threads never wait on each other for good: a hostile page
// flooding the GTK thread with messages while window commands run, a run
// that SIGTERM must end whatever one of its threads is doing, and a run
// under an address-space limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "support/davore_address.hpp"
#include "support/files.hpp"
#include "support/process_table.hpp"
#include "support/session_bus.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::test {
namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

// How soon a call counts as answered rather than held. A call held by what
// it must not wait for (the GTK thread, an outside program) waits for
// seconds or for good; a busy two-core machine's slowest ordinary answer
// stays well below this. The answers' latency itself is printed, not judged.
std::chrono::milliseconds answered_promptly() { return scaled(std::chrono::seconds(5)); }

// How long the hostile page floods: 10 s by default, longer by
// VELMORA_TEST_HOSTILE_PAGE_SECONDS.
std::chrono::seconds hostile_page_length() {
  const char* given = std::getenv("VELMORA_TEST_HOSTILE_PAGE_SECONDS");
  const int seconds = given ? std::atoi(given) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// The recharge shop as a hostile page: it posts ordinary messages as fast
// as it can, and its close message once the shop's server says so.
class GtkHostilePageProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    shop_.route("GET", "/shop",
                ScriptedResponse{.headers = {{"Content-Type", "text/html"}},
                                 .body = R"(<html><body><script>
const post = (message) => window.webkit.messageHandlers.velmora.postMessage(message);
let sent = 0;
const flood = () => {
  for (let i = 0; i < 200; ++i) post('ordinary ' + sent++);
  post(JSON.stringify({not: 'a close'}));
  setTimeout(flood, 0);
};
const ask = () => fetch('/close').then((r) => r.text()).then((said) => {
  if (said === 'yes') post('{"inspirationRecharge":"close-page"}');
  setTimeout(ask, 100);
});
flood();
ask();
</script></body></html>)"});
    shop_.route("GET", "/close", [this](const RecordedRequest&) {
      return ScriptedResponse{.headers = {{"Content-Type", "text/plain"}}, .body = closing_.load() ? "yes" : "no"};
    });
    home_.extra["VELMORA_RECHARGE_SHOP_URL"] = shop_.url("/shop");
    GtkDesktopProgram::SetUp();
  }

  std::atomic<bool> closing_{false};
  LoopbackHttpServer shop_;
};

TEST_F(GtkHostilePageProgram, WindowCommandsAnswerWhileTheShopFloodsAndItsCloseWorks) {
  ASSERT_FALSE(davore_window().empty()) << run_->err();
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  const std::string shop = window_id("credit_recharge");
  ASSERT_FALSE(shop.empty()) << run_->err();
  // The page is flooding once it asks whether to close.
  ASSERT_TRUE(eventually([&] { return shop_.request_count() >= 2; })) << run_->err();

  const auto bound = answered_promptly();
  const auto until = Clock::now() + hostile_page_length();
  Clock::duration worst{};
  std::string slowest;
  int calls = 0;
  for (int step = 0; Clock::now() < until; ++step) {
    struct Call {
      const char* command;
      Json args;
    };
    for (const Call& call : {Call{"move_current_window_by", {{"dx", step % 2 ? -3 : 3}, {"dy", 0}}},
                             Call{"get_davore_right_edge", Json::object()}}) {
      const auto started = Clock::now();
      const BridgeAnswer answer = run_->call(call.command, call.args);
      const auto took = Clock::now() - started;
      ++calls;
      ASSERT_TRUE(answer.ok) << call.command << ": " << answer.error() << "\n" << run_->err();
      if (took > worst) {
        worst = took;
        slowest = call.command;
      }
    }
  }
  const auto worst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
  RecordProperty("worst_latency_ms", static_cast<int>(worst_ms));
  std::printf("%d window commands under the flood; the slowest answered in %lld ms (%s)\n", calls,
              static_cast<long long>(worst_ms), slowest.c_str());
  EXPECT_LE(worst, bound) << slowest;

  // The shop's close message closes its window, the flood going on.
  closing_ = true;
  EXPECT_TRUE(eventually([&] { return !geometry(shop).viewable; })) << run_->err();
  const auto started = Clock::now();
  EXPECT_TRUE(run_->call("get_davore_right_edge").ok);
  EXPECT_LE(Clock::now() - started, bound);
}

// Outside programs that stay: a file manager and viewers that keep running
// for 20 s. Inline commands that start one answer at once, task commands
// that open files give their worker back, and every other call goes on
// answering promptly meanwhile.
class ProgramWithStayingOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    // Notes its process and target, then stays as a viewer in the foreground does.
    write_file_text(bin() / "xdg-open",
                    "#!/bin/sh\necho \"$$ $1\" >> '" + noted().string() + "'\nexec sleep 20\n");
    std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
    home_.extra["VELMORA_TEST_SYSTEM_PATH"] = bin().string() + ":/usr/bin:/bin";
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }

  void TearDown() override {
    // The stand-ins were handed to the user and outlive the run: they end here.
    std::istringstream lines(read_file_text(noted()));
    for (std::string line; std::getline(lines, line);) {
      const pid_t pid = std::atoi(line.c_str());
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  }

  std::filesystem::path bin() const { return home_.home() / "bin"; }
  std::filesystem::path noted() const { return home_.home() / "opened"; }
  std::size_t opened_count() const {
    const std::string text = read_file_text(noted());
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
  }

  // Answered, and within `bound`.
  void expect_prompt(const std::string& command, const Json& args, Clock::duration bound) {
    const auto started = Clock::now();
    const BridgeAnswer answer = run_->call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    EXPECT_LE(Clock::now() - started, bound) << command;
  }

  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(ProgramWithStayingOpener, CallsAnswerWhileTheOpenedProgramsStay) {
  const auto bound = answered_promptly();
  // The extension's folder shown in the file manager: an inline command.
  expect_prompt("browser_extension_open_prepared_folder", Json::object(), bound);
  ASSERT_TRUE(eventually([&] { return opened_count() == 1; }, std::chrono::seconds(10))) << run_->err();

  // More files opened at once than there are task workers, each viewer staying.
  const unsigned files = std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::thread> openers;
  std::vector<BridgeAnswer> answers(files);
  for (unsigned i = 0; i < files; ++i) {
    const auto file = home_.home() / ("file " + std::to_string(i) + ".txt");
    write_file_text(file, "text");
    openers.emplace_back([&, i, file] { answers[i] = run_->call("open_file", {{"path", file.string()}}); });
  }
  for (int round = 0; round < 5; ++round) {
    expect_prompt("path_kind", {{"path", home_.home().string()}}, bound);
    expect_prompt("get_auto_start", Json::object(), bound);
  }
  for (std::thread& opener : openers) opener.join();
  for (const BridgeAnswer& answer : answers) EXPECT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(eventually([&] { return opened_count() == files + 1; }, std::chrono::seconds(10)));
  // A task command once the viewers all stay.
  expect_prompt("get_auto_start", Json::object(), bound);
}

// A notification with a canvas button, shown by a notification daemon that
// keeps it open until the user acts (dunst on a display and a session bus
// of the test's own): the call answers once it shows, not once it closes,
// and a click on it reaches the program that showed it.
TEST(ProgramNotifications, ACanvasNotificationAnswersOnceShownAndItsClickComesBack) {
  const std::string xvfb = find_program("Xvfb");
  const std::string dunst = find_program("dunst");
  if (xvfb.empty() || dunst.empty()) GTEST_SKIP() << "Xvfb or dunst is not installed";
  if (find_program("notify-send").empty()) GTEST_SKIP() << "notify-send is not installed";
  BackgroundProcess server({xvfb, "-displayfd", "1", "-nolisten", "tcp"});
  const auto number = server.read_line();
  ASSERT_TRUE(number && !number->empty()) << server.err();
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  const auto config = bus.folder() / "dunstrc";
  write_file_text(config, "[global]\nidle_threshold = 0\n[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n"
                          "[urgency_critical]\ntimeout = 0\n");
  const EnvChanges daemon_env = {{"DISPLAY", ":" + *number}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  BackgroundProcess daemon({dunst, "-config", config.string()}, daemon_env);
  const auto displayed = [&] {
    return run_process({"/usr/bin/dunstctl", "count", "displayed"}, daemon_env).out;
  };
  ASSERT_TRUE(eventually([&] { return displayed() == "0\n"; }, std::chrono::seconds(20))) << daemon.err();

  ProgramHome home;
  home.extra["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  // A data folder of the user's choosing, given on the command line.
  auto run = home.start({"--app-data", (home.home() / "chosen data").string()});
  ASSERT_TRUE(run->running());
  const auto started = Clock::now();
  const BridgeAnswer shown =
      run->call("show_system_notification", {{"title", "Render done"}, {"body", "open it"}, {"canvasId", "c9"}});
  const auto took = Clock::now() - started;
  ASSERT_TRUE(shown.ok) << shown.error() << "\n" << run->err();
  EXPECT_LE(took, scaled(std::chrono::seconds(2)));
  // It shows, and stays.
  ASSERT_TRUE(eventually([&] { return displayed() == "1\n"; }, std::chrono::seconds(10))) << daemon.err();

  // The user clicks it: the activation reaches this program (on its own
  // data folder, not the default one), which keeps the canvas for its page
  // and starts no other instance.
  const auto before = descendants(run->pid()).size();
  ASSERT_EQ(run_process({"/usr/bin/dunstctl", "action", "0"}, daemon_env).exit_code, 0);
  Json taken;
  EXPECT_TRUE(eventually([&] {
    taken = run->call_ok("take_canvas_notification_activation");
    return taken == "c9";
  })) << taken.dump() << "\n" << run->err();
  EXPECT_LE(descendants(run->pid()).size(), before);
  EXPECT_EQ(run->call_ok("take_canvas_notification_activation"), Json(nullptr)) << "taken once";
}

// Large uploads whose bodies are still coming hold their share of the
// calls' memory from their heads on: eight announcing 64 MiB each, more
// than large calls may hold together, so one at least is refused at its
// head. Meanwhile every small call of the page is answered, none refused
// for the memory they hold.
TEST(ProgramLargeCallsInFlight, EverySmallCallIsAnsweredWhileLargeUploadsHoldTheirShare) {
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  const std::string head = "POST /__velmora/invoke/get_shortcut?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(run->port()) + "\r\nVelmora-Token: " + run->token() +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(std::uint64_t{64} << 20) + "\r\n\r\n";
  std::vector<Socket> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.push_back(connect_loopback(run->port()));
    ASSERT_TRUE(uploads.back());
    ASSERT_TRUE(send_all(uploads.back().get(), head));
  }
  int answered = 0;
  std::string refusals;
  for (int i = 0; i < 20; ++i) {
    const BridgeAnswer shortcut = run->call("get_shortcut", {{"name", "update_shortcut"}});
    if (shortcut.ok) {
      ++answered;
    } else {
      refusals += shortcut.error() + "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answered, 20) << refusals;
  // The others wait for their bodies, answering nothing.
  int refused = 0;
  for (const Socket& upload : uploads) {
    pollfd answer{upload.get(), POLLIN, 0};
    if (::poll(&answer, 1, 0) != 1) continue;
    char text[256] = {};
    if (::recv(upload.get(), text, sizeof text - 1, 0) > 0 && std::string_view(text).starts_with("HTTP/1.1 503")) {
      ++refused;
    }
  }
  EXPECT_GE(refused, 1) << "the large uploads hold more than their part of the calls' memory";
}

// Under a descriptor limit of 64, 64 page connections opened at once (more
// than the limit leaves room for), each then calling the stores in turn on
// its connection: the program takes the connections its limit has room for
// and serves the others one request at a time as they come, so every call
// is answered with its result, none failing at a store's open. A
// connection the program closed after its answer is opened again.
TEST(ProgramUnderDescriptorLimit, EveryCallOfSixtyFourConnectionsIsServed) {
  const std::string prlimit = find_program("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed";
  ProgramHome home;
  auto run = home.start({}, {prlimit, "--nofile=64", "--"});
  ASSERT_TRUE(run->running());
  const std::pair<const char*, const char*> reads[] = {{"list_assets", R"({"options":{}})"},
                                                       {"list_canvases", "{}"},
                                                       {"list_folders", "{}"},
                                                       {"list_tags", "{}"},
                                                       {"list_deleted_canvases", "{}"}};
  const auto request = [&](const std::pair<const char*, const char*>& read) {
    const std::string body = read.second;
    return "POST /__velmora/invoke/" + std::string(read.first) + "?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(run->port()) + "\r\nVelmora-Token: " + run->token() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  constexpr int kConnections = 64;
  std::vector<Socket> connections;
  for (int i = 0; i < kConnections; ++i) connections.push_back(connect_loopback(run->port()));
  std::vector<std::string> failures(kConnections);
  std::vector<std::thread> callers;
  for (int i = 0; i < kConnections; ++i) {
    callers.emplace_back([&, i] {
      for (const auto& read : reads) {
        if (!connections[i]) connections[i] = connect_loopback(run->port());
        const auto answer = exchange_on(connections[i].get(), request(read), scaled(std::chrono::seconds(30)));
        if (!answer || answer->status != 200) {
          const std::string said = answer ? answer->status_line + " " + answer->body : "no answer";
          failures[i] += std::string(read.first) + ": " + said + "\n";
        }
        if (!answer || answer->header("Connection").value_or("") == "close") connections[i].close();
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  std::string failed;
  for (const std::string& failure : failures) failed += failure;
  EXPECT_EQ(failed, "");
}

// The first two processors this process may run on, as taskset takes them.
std::string two_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "0";
  std::string list;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    list += (taken++ ? "," : "") + std::to_string(cpu);
  }
  return list;
}

// Under an address-space limit the program either serves or ends with exit
// code 101 and one line saying why; while it serves, every call of a flood
// of large calls is answered (its result, or the bridge's busy answer),
// none left waiting on its connection. The program runs on two processors
// whatever the machine has: each one more adds threads and their reserves,
// which decide whether it starts under a limit, so the limits below give
// both outcomes on any machine (80 MiB ends, 118 and 427 serve).
// The limit in MiB.
class ProgramUnderMemoryLimit : public ::testing::TestWithParam<int> {};

TEST_P(ProgramUnderMemoryLimit, ServesOrEndsSayingWhyAndAnswersEveryCall) {
  const std::string prlimit = find_program("prlimit");
  const std::string taskset = find_program("taskset");
  if (prlimit.empty() || taskset.empty()) GTEST_SKIP() << "prlimit or taskset is not installed";
  ProgramHome home;
  const std::uint64_t limit = static_cast<std::uint64_t>(GetParam()) << 20;
  BackgroundProcess run({taskset, "-c", two_processors(), prlimit, "--as=" + std::to_string(limit), "--", kVelmoraProgram},
                        home.environment());
  const std::optional<std::string> first_line = run.read_line();
  const std::optional<std::string> line = first_line ? davore_address_from_line(*first_line) : std::nullopt;
  std::smatch match;
  const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\S*[?&]token=([0-9a-f]+))");
  if (line && std::regex_search(*line, match, address)) {
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    const std::string token = match[2].str();
    const std::string body = R"({"path":")" + std::string(5 << 20, 'a') + R"("})";
    const std::string request = "POST /__velmora/invoke/path_kind?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nVelmora-Token: " + token +
                                "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<int> statuses(64, 0);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      callers.emplace_back([&, i] {
        const auto reply = parse_raw_response(exchange(port, request, scaled(std::chrono::seconds(60))));
        statuses[i] = reply ? reply->status : 0;
      });
    }
    for (std::thread& caller : callers) caller.join();
    // A run that ended meanwhile closed every connection: it is judged by its end below.
    if (::kill(run.pid(), 0) == 0 && parse_raw_response(exchange(port, request, std::chrono::seconds(10)))) {
      for (const int status : statuses) EXPECT_TRUE(status == 200 || status == 503) << "answered " << status;
    }
  }
  const ProcessResult ended = run.terminate();
  if (ended.exit_code == 101) {
    // One line, saying why: nothing the start wrote before it failed.
    EXPECT_EQ(std::ranges::count(ended.err, '\n'), 1) << ended.err;
    std::string last = ended.err;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_TRUE(last.starts_with("velmora: ")) << ended.err;
    EXPECT_EQ(ended.err.find("terminate called"), std::string::npos) << ended.err;
  } else {
    EXPECT_TRUE(line && std::regex_search(*line, match, address)) << line.value_or("(nothing)") << ended.err;
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ProgramUnderMemoryLimit, ::testing::Values(80, 118, 427),
                         [](const ::testing::TestParamInfo<int>& mib) { return std::to_string(mib.param) + "MiB"; });

// A run with one thread stuck for good still ends on SIGTERM within two
// seconds, and nothing it started stays.
struct StuckThread {
  const char* freeze;
  bool serves;  // calls are still answered while it is stuck
};

class ProgramTermination : public ::testing::TestWithParam<StuckThread> {};

TEST_P(ProgramTermination, SigtermEndsTheRunWhateverAThreadIsDoing) {
  ProgramHome home;
  home.extra["VELMORA_TEST_FREEZE"] = GetParam().freeze;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  const pid_t pid = run->pid();
  // A workspace command still running when the signal comes.
  std::future<BridgeAnswer> command;
  if (GetParam().serves && !no_sandbox_reason()) {
    run->call_ok("desktop_harness_permission", {{"conversationId", "c1"}, {"permission", "full"}});
    command = std::async(std::launch::async, [&] {
      return run->call("desktop_harness_local_tool", {{"conversationId", "c1"},
                                                       {"requestId", "t1"},
                                                       {"tool", "local_project"},
                                                       {"args", {{"operation", "run"}, {"command", "sleep 333"}}}});
    });
    EXPECT_TRUE(eventually([&] {
      return std::ranges::any_of(descendants(pid), [](const ProcessEntry& one) { return one.command_line == "sleep 333"; });
    })) << run->err();
  }
  std::vector<pid_t> children;
  for (const ProcessEntry& child : descendants(pid)) children.push_back(child.pid);

  const auto started = Clock::now();
  const ProcessResult ended = run->stop();
  const auto took = Clock::now() - started;
  EXPECT_LE(took, scaled(std::chrono::seconds(2))) << ended.err;
  // The orderly stop could not end: the process ended itself, saying so.
  EXPECT_EQ(ended.exit_code, 1) << ended.err;
  EXPECT_NE(ended.err.find("the orderly stop did not end in time"), std::string::npos) << ended.err;
  if (command.valid()) (void)command.get();
  // Its children end with it, through their sandboxes, soon after.
  EXPECT_TRUE(eventually([&] {
    return std::ranges::none_of(process_table(), [&](const ProcessEntry& left) {
      return std::ranges::count(children, left.pid) > 0 && left.state != 'Z';
    });
  }, std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Threads, ProgramTermination,
                         ::testing::Values(StuckThread{"loop", false}, StuckThread{"task", true}),
                         [](const ::testing::TestParamInfo<StuckThread>& stuck) { return std::string(stuck.param.freeze); });

}  // namespace
}  // namespace velmora::test
