// How a run of the built velmora ends as a user ends it: a hang-up (the
// terminal closed) as a termination does, in order and taking its files
// along; no zombie it adopted stays; a SIGKILL at any moment of its start
// leaves nothing of it behind;
// on a display without a session bus, the buses the libraries autolaunch
// (the accessibility bus with them) end with the run and leave no address.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "support/process_table.hpp"
#include "support/time_factor.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The runtime folder's entries that are the run's own: its instance socket
// and the address file beside it.
std::vector<std::string> run_files(const fs::path& runtime) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::directory_iterator(runtime, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with("-si.sock") || name.ends_with("-davore-address")) found.push_back(name);
  }
  std::ranges::sort(found);
  return found;
}

struct EndSignal {
  const char* name;
  int signal;
};
void PrintTo(const EndSignal& end, std::ostream* out) { *out << end.name; }

class ProgramEndSignals : public ::testing::TestWithParam<EndSignal> {};

// The signal a closed terminal sends ends the run as a termination does:
// exit 0, and the instance socket and the address file go with it.
TEST_P(ProgramEndSignals, EndTheRunInOrderAndTakeItsFilesAlong) {
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  // The instance folder of the run's runtime folder holds both.
  const fs::path runtime = home.home() / "run" / "com.velmora.app";
  const std::vector<std::string> files = run_files(runtime);
  ASSERT_EQ(files.size(), 2U) << "no instance socket or address file in " << runtime;

  ASSERT_EQ(::kill(run->pid(), GetParam().signal), 0);
  const ProcessResult ended = run->stop();
  EXPECT_EQ(ended.exit_code, 0) << GetParam().name << " did not end the run in order\n" << ended.err;
  EXPECT_EQ(run_files(runtime), std::vector<std::string>{}) << "left behind after " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndSignals,
                         ::testing::Values(EndSignal{"SIGTERM", SIGTERM}, EndSignal{"SIGHUP", SIGHUP},
                                           EndSignal{"SIGINT", SIGINT}),
                         [](const ::testing::TestParamInfo<EndSignal>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The sandbox trial of the start leaves the inside of its sandbox to the
// run (its outside ends first); the run collects it, as every zombie it
// adopts, instead of keeping it for the rest of the run.
TEST(ProgramZombies, NoChildOfARunStaysAZombie) {
  if (const auto reason = no_sandbox_reason()) GTEST_SKIP() << "no sandbox trial here: " << *reason;
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  std::vector<std::string> zombies;
  const auto give_up = std::chrono::steady_clock::now() + scaled(15s);
  do {
    zombies.clear();
    for (const ProcessEntry& process : process_table()) {
      if (process.ppid == run->pid() && process.state == 'Z') {
        zombies.push_back(std::to_string(process.pid) + " " + process.name);
      }
    }
    if (zombies.empty()) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(zombies, std::vector<std::string>{});
  EXPECT_EQ(run->stop().exit_code, 0) << run->err();
}

// The live processes of session `session` but `except`.
std::vector<ProcessEntry> live_in_session(pid_t session, pid_t except) {
  std::vector<ProcessEntry> found;
  for (const ProcessEntry& process : process_table()) {
    if (process.session == session && process.pid != except && process.state != 'Z' && process.state != 'X') {
      found.push_back(process);
    }
  }
  return found;
}

// Runs killed by SIGKILL at moments spread over their start (the sandbox
// trial, the data folder, the listeners): each run leads a session of its
// own, and nothing of it is left a moment after, whatever the moment was.
TEST(ProgramStartKilled, LeavesNothingOfTheRunAtAnyMomentOfItsStart) {
  ProgramHome home;
  EnvChanges env = home.environment();
  constexpr int kRuns = 24;
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    BackgroundProcess app({"/usr/bin/setsid", kVelmoraProgram}, env);
    const pid_t session = app.pid();
    // 0 to 230 ms, in an order that mixes early and late moments.
    const int delay = attempt * 7 % kRuns * 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // By then setsid has made the run a session of its own in place.
    if (delay >= 50) {
      EXPECT_EQ(::getsid(app.pid()), session) << "run " << attempt << " leads no session";
    }
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    (void)app.terminate();
    std::vector<ProcessEntry> left;
    const auto give_up = std::chrono::steady_clock::now() + scaled(5s);
    while (!(left = live_in_session(session, app.pid())).empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
    }
    for (const ProcessEntry& process : left) {
      ADD_FAILURE() << "run " << attempt << " left " << process.pid << " (" << process.name << ") "
                    << process.command_line;
      ::kill(process.pid, SIGKILL);
    }
  }
}

// On a display without a session bus the libraries autolaunch one through
// `dbus-launch` on PATH; the stand-in starts a real bus daemon (whose
// activation starts the accessibility bus's launcher and its own daemon),
// as the real one does. After a SIGTERM none of them is left, and the
// accessibility bus took its address (a socket in the runtime folder) away.
class GtkAutolaunchedBusesProgram : public GtkDesktopProgram {
 protected:
  void SetUp() override {
    for (const char* needed : {"/usr/bin/dbus-daemon", "/usr/libexec/at-spi-bus-launcher"}) {
      if (!fs::exists(needed)) GTEST_SKIP() << needed << " is not installed";
    }
    site_.route("GET", "/shop", ScriptedResponse{.headers = {{"Content-Type", "text/html"}},
                                                 .body = "<html><body>the shop</body></html>"});
    const fs::path bin = home_.home() / "bin";
    fs::create_directories(bin);
    fs::create_directories(home_.home() / "bus");
    daemons_ = home_.home() / "daemons";
    const fs::path config = home_.home() / "session.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << (home_.home() / "bus").string()
                          << "</listen><standard_session_servicedirs/><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The address on standard output, ended by a NUL (--binary-syntax).
    std::ofstream(bin / "dbus-launch")
        << "#!/bin/sh\n"
           "out=$(/usr/bin/dbus-daemon --config-file='" << config.string()
        << "' --fork --print-address=1 --print-pid=1) || exit 1\n"
           "echo \"$out\" | sed -n 2p >> '" << daemons_.string() << "'\n"
           "printf '%s\\0' \"$(echo \"$out\" | sed -n 1p)\"\n";
    fs::permissions(bin / "dbus-launch", fs::perms::owner_all);
    home_.extra["PATH"] = bin.string() + ":/usr/bin:/bin";
    home_.extra["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    home_.extra["VELMORA_RECHARGE_SHOP_URL"] = site_.url("/shop");
    GtkDesktopProgram::SetUp();
  }

  // The bus daemons the stand-in started and everything below them, and
  // the buses' processes the run started itself (the accessibility bus's
  // launcher, started by its library where no bus activates it).
  std::vector<ProcessEntry> autolaunched() const {
    std::vector<ProcessEntry> found;
    for (const ProcessEntry& below : descendants(run_->pid())) {
      if (below.name.starts_with("at-spi") || below.name == "dbus-daemon") found.push_back(below);
    }
    std::istringstream lines(read_file_text(daemons_));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const pid_t daemon = std::stoi(line);
      for (const ProcessEntry& process : process_table()) {
        if (process.pid == daemon) found.push_back(process);
      }
      for (const ProcessEntry& below : descendants(daemon)) found.push_back(below);
    }
    return found;
  }

  // The accessibility bus's sockets in the runtime folder.
  std::vector<std::string> accessibility_addresses() const {
    std::vector<std::string> found;
    std::error_code error;
    const fs::path folder = home_.home() / "run" / "at-spi";
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      found.push_back(it->path().filename().string());
    }
    return found;
  }

  LoopbackHttpServer site_;
  fs::path daemons_;
};

std::vector<std::string> names(const std::vector<ProcessEntry>& processes) {
  std::vector<std::string> found;
  for (const ProcessEntry& process : processes) found.push_back(process.name);
  return found;
}

TEST_F(GtkAutolaunchedBusesProgram, EndWithTheRunAndLeaveNoAccessibilityBusAddress) {
  ASSERT_TRUE(run_->call("open_credit_recharge_window").ok) << run_->err();
  std::vector<ProcessEntry> started;
  ASSERT_TRUE(eventually([&] {
    started = autolaunched();
    return !accessibility_addresses().empty() &&
           std::ranges::any_of(started, [](const ProcessEntry& p) { return p.name.starts_with("at-spi-bus-laun"); });
  })) << "no accessibility bus was autolaunched; the stand-in started " << read_file_text(daemons_)
       << ", below them " << core::Json(names(started)).dump() << ", addresses "
       << core::Json(accessibility_addresses()).dump() << "\n"
       << run_->err();

  EXPECT_EQ(run_->stop().exit_code, 0) << run_->err();
  std::vector<std::string> left;
  EXPECT_TRUE(eventually(
      [&] {
        left.clear();
        for (const ProcessEntry& process : started) {
          const auto now = process_table();
          if (std::ranges::any_of(now, [&](const ProcessEntry& p) { return p.pid == process.pid && p.state != 'Z'; })) {
            left.push_back(std::to_string(process.pid) + " " + process.command_line);
          }
        }
        return left.empty();
      },
      3s))
      << core::Json(left).dump();
  for (const ProcessEntry& process : started) (void)::kill(process.pid, SIGKILL);
  EXPECT_EQ(accessibility_addresses(), std::vector<std::string>{}) << "a stale accessibility bus address";
}

}  // namespace
}  // namespace velmora::test
