// The program's edges as a user meets them: one instance per data folder
// whatever the session a launch comes from, a data folder that cannot be
// used said plainly at start, a later launch that asks the running one
// before it opens the display, and nothing the run started (a daemon a
// library forked away included) left once it ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/gtk_desktop_fixture.hpp"
#include "program/program_fixture.hpp"
#include "support/files.hpp"
#include "support/process_table.hpp"
#include "support/time_factor.hpp"

namespace velmora::test {
namespace {

using core::Json;

constexpr std::string_view kHandedOver =
    "velmora: another instance is running with the same data folder; this launch was handed over to it\n";

std::string program_path() { return kVelmoraProgram; }

// How long a launch may take before it counts as hanging.
const std::chrono::seconds kLaunchLimit =
    std::chrono::duration_cast<std::chrono::seconds>(scaled(std::chrono::seconds(30)));

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// A later launch from another session: its own runtime folder, or none (a
// cron job, `su`, a service), finds the running instance by the data folder
// and hands over to it; the running one goes on serving.
struct OtherSession {
  const char* name;
  bool runtime_folder;  // its own XDG_RUNTIME_DIR; else none, with TMPDIR of its own
};

class LaunchFromAnotherSession : public ::testing::TestWithParam<OtherSession> {};

TEST_P(LaunchFromAnotherSession, HandsOverToTheRunningInstance) {
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  EnvChanges env = home.environment();
  const auto other = home.home() / "other-session";
  std::filesystem::create_directories(other);
  if (GetParam().runtime_folder) {
    env["XDG_RUNTIME_DIR"] = other.string();
  } else {
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    env["TMPDIR"] = other.string();
  }
  const ProcessResult later = run_process({program_path()}, env, kLaunchLimit);
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.err, kHandedOver);
  EXPECT_NE(later.out.find("Velmora is running at http://127.0.0.1:" + std::to_string(run->port())),
            std::string::npos)
      << later.out;
  // No second instance: nothing listens in the other session's folder.
  EXPECT_TRUE(std::filesystem::is_empty(other));
  EXPECT_TRUE(run->call("get_auto_start").ok) << run->err();
}

INSTANTIATE_TEST_SUITE_P(Edges, LaunchFromAnotherSession,
                         ::testing::Values(OtherSession{"OwnRuntimeFolder", true},
                                           OtherSession{"NoRuntimeFolder", false}),
                         [](const ::testing::TestParamInfo<OtherSession>& session) { return session.param.name; });

// Where the running instance cannot be reached (its socket is not there
// for this launch, as from another machine or mount namespace), the later
// launch starts nothing: one line says the folder is in use and by which
// process, and it exits 101.
TEST(ProgramDataFolderInUse, ALaunchThatCannotReachTheRunningInstanceSaysWhoHoldsTheFolder) {
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.home() / "run")) {
    if (entry.path().extension() == ".sock") std::filesystem::remove(entry.path());
  }
  EnvChanges env = home.environment();
  env["XDG_RUNTIME_DIR"] = (home.home() / "elsewhere").string();
  std::filesystem::create_directories(home.home() / "elsewhere");
  const ProcessResult later = run_process({program_path()}, env, kLaunchLimit);
  EXPECT_EQ(later.exit_code, 101) << later.err;
  EXPECT_EQ(line_count(later.err), 1u) << later.err;
  EXPECT_TRUE(later.err.starts_with("velmora: the data folder " + home.data().string() + " is in use by process " +
                                    std::to_string(run->pid()) + ","))
      << later.err;
  EXPECT_TRUE(later.out.empty()) << later.out;
  EXPECT_TRUE(run->call("get_auto_start").ok) << run->err();
}

// A data folder that cannot be used is said at start, naming the path and
// why, by the program and by `velmora invoke` alike: exit 101, and no
// answer (a read would otherwise answer [] from a folder that is not there).
TEST(ProgramUnusableDataFolder, TheStartSaysSoInOneLineAndExits101) {
  ProgramHome home;
  const auto file = home.home() / "a-file";
  write_file_text(file, "not a folder");
  const struct {
    std::filesystem::path folder;
    const char* why;
  } cases[] = {
      {file, "it is not a folder"},
      {file / "below", "it cannot be created: Not a directory"},
      {"/proc/velmora-no-such-folder", "it cannot be created: No such file or directory"},
      {"/proc/self", "nothing can be written in it"},
  };
  for (const auto& [folder, why] : cases) {
    SCOPED_TRACE(folder);
    const std::string expected = "velmora: the data folder " + folder.string() + " cannot be used: " + why;
    EnvChanges env = home.environment();
    env["VELMORA_APP_DATA_DIR"] = std::nullopt;
    const ProcessResult app = run_process({program_path(), "--app-data", folder.string()}, env,
                                          kLaunchLimit);
    EXPECT_EQ(app.exit_code, 101) << app.err;
    EXPECT_EQ(line_count(app.err), 1u) << app.err;
    EXPECT_TRUE(app.err.starts_with(expected)) << app.err;
    EXPECT_TRUE(app.out.empty()) << app.out;

    const ProcessResult read = run_process({program_path(), "invoke", "list_tags", "{}", "--app-data", folder.string()},
                                           env, kLaunchLimit);
    EXPECT_EQ(read.exit_code, 101) << read.err;
    EXPECT_TRUE(read.err.starts_with(expected)) << read.err;
    EXPECT_TRUE(read.out.empty()) << read.out;
  }
}

// An instance folder that is not this user's own folder (a link in its
// place, a file, a folder another user made first in a shared temporary
// folder) is refused at start in one line that names it and says why: exit
// 101, nothing started, and the data folder's lock let go for the next
// launch.
TEST(ProgramUnusableInstanceFolder, TheStartSaysWhichFolderAndWhyInOneLine) {
  ProgramHome home;
  const EnvChanges env = home.environment();
  const auto folder = home.home() / "run" / "com.velmora.app";
  const auto elsewhere = home.home() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  enum class Put { link, file, foreign };
  const struct {
    Put put;
    const char* why;
  } cases[] = {
      {Put::link, "it is a link"},
      {Put::file, "it is not a folder"},
      {Put::foreign, "it is another user's"},
  };
  for (const auto& [put, why] : cases) {
    SCOPED_TRACE(why);
    if (put == Put::link) std::filesystem::create_directory_symlink(elsewhere, folder);
    if (put == Put::file) write_file_text(folder, "not a folder");
    if (put == Put::foreign) {
      // Only root can give a folder away.
      if (::geteuid() != 0) continue;
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const ProcessResult app = run_process({program_path()}, env, kLaunchLimit);
    EXPECT_EQ(app.exit_code, 101) << app.err;
    EXPECT_EQ(app.err, "velmora: the instance folder " + folder.string() + " cannot be used: " + why + "\n");
    EXPECT_TRUE(app.out.empty()) << app.out;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing made through the link";
    std::filesystem::remove(folder);
  }
  // With the folder made right, the same data folder starts: the refused
  // launches left no lock behind.
  auto run = home.start();
  EXPECT_TRUE(run->running()) << run->err();
}

// A later launch on a display asks the running instance before it opens
// the display: it hands over even when the display never answers (an "X
// server" on loopback that accepts and says nothing), without ever
// connecting to it.
TEST(ProgramHandOver, ALaunchOnADisplayHandsOverWithoutOpeningIt) {
  LoopbackListener silent_display;
  ASSERT_GT(silent_display.port(), 6000);
  ProgramHome home;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  EnvChanges env = home.environment();
  env["DISPLAY"] = "127.0.0.1:" + std::to_string(silent_display.port() - 6000);
  const ProcessResult later = run_process({program_path()}, env, kLaunchLimit);
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.err, kHandedOver);
  EXPECT_FALSE(silent_display.was_reached());
}

bool alive(pid_t pid) {
  const auto entry = process_entry(pid);
  return entry && entry->state != 'Z';
}

// What process `pid` runs, for a failure's message.
std::string command_of(pid_t pid) {
  const auto entry = process_entry(pid);
  return entry ? entry->name + " (" + entry->command_line + ")" : "gone";
}

// The children of `pid` now, from every thread's list (the program forks
// on a thread of its own).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code gone;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

// Whether an open-file-description lock on the whole of `file` can be
// taken now (and it is let go at once).
bool lock_is_free(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool taken = ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
  ::close(fd);
  return taken;
}

// A start killed while its first child (the sandbox trial's keeper, which
// forks and never execs) has done nothing yet, stopped by the test right
// as it appears, leaves its data folder free: no process the program forks
// holds the instance lock, so the lock goes with the killed process and the
// next launch starts rather than naming it as the folder's holder.
TEST(ProgramKilledAtStart, NoForkedChildHoldsTheInstanceLockAndTheNextLaunchStarts) {
  ProgramHome home;
  const std::filesystem::path lock = home.data() / ".velmora-instance.lock";
  int children_seen = 0;
  for (int round = 0; round < 4; ++round) {
    BackgroundProcess starting({program_path()}, home.environment());
    // Looked for often: the keeper lives a few milliseconds.
    pid_t child = 0;
    const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
    while (child == 0 && std::chrono::steady_clock::now() < deadline && alive(starting.pid())) {
      const std::vector<pid_t> children = children_of(starting.pid());
      if (!children.empty() && ::kill(children.front(), SIGSTOP) == 0) {
        child = children.front();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    // Killed and ended, every thread of it (waited for, not yet reaped:
    // its streams are still held by the child), while the child stays
    // stopped holding whatever it was forked with.
    ::kill(starting.pid(), SIGKILL);
    siginfo_t ended{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(starting.pid()), &ended, WEXITED | WNOWAIT), 0);
    if (child != 0) {
      ++children_seen;
      EXPECT_TRUE(lock_is_free(lock)) << "round " << round << ": the killed start's child " << command_of(child)
                                      << " keeps the instance lock";
    }
    auto next = home.start();
    EXPECT_TRUE(next->running()) << "round " << round << ": " << next->err();
    (void)next->stop();
    if (child != 0) {
      ::kill(-child, SIGKILL);  // its group: a keeper's bubblewrap with it
      ::kill(child, SIGKILL);
    }
    (void)starting.terminate();  // reaped once nothing holds its streams
  }
  EXPECT_GT(children_seen, 0) << "no start forked a child";
}

// The signals a process blocks, from /proc/PID/status ("SigBlk:" in hex).
unsigned long long blocked_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// On a display without a session bus the libraries autolaunch a bus through
// `dbus-launch` on PATH; the stand-in forks a daemon away from its parent
// into a session of its own, as the real one does. The program is started
// with SIGINT and SIGTERM blocked, a mask it inherits through exec. Neither
// the daemon nor anything else the run started blocks them, SIGTERM ends
// the run in order, and nothing the run started is alive 3 s later.
TEST(ProgramEnd, NothingTheRunStartedOutlivesItNorBlocksTheStopSignals) {
  const std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  BackgroundProcess server({xvfb, "-displayfd", "1", "-nolisten", "tcp"});
  const auto number = server.read_line();
  ASSERT_TRUE(number && !number->empty()) << server.err();

  ProgramHome home;
  const auto bin = home.home() / "bin";
  const auto daemons = home.home() / "daemons";
  std::filesystem::create_directories(bin);
  write_file_text(bin / "dbus-launch", "#!/bin/sh\n( setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >> '" +
                                           daemons.string() + "' )\nexit 1\n");
  std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
  home.extra["PATH"] = bin.string() + ":/usr/bin:/bin";
  home.extra["DISPLAY"] = ":" + *number;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
  auto run = home.start();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(run->running());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(daemons); }, std::chrono::seconds(20)))
      << "no library autolaunched a bus\n" << run->err();

  std::vector<pid_t> started;
  std::istringstream lines(read_file_text(daemons));
  for (std::string line; std::getline(lines, line);) started.push_back(std::stoi(line));
  for (const ProcessEntry& child : descendants(run->pid())) started.push_back(child.pid);
  constexpr unsigned long long kStopSignals = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
  for (const pid_t pid : started) {
    if (alive(pid)) {
      EXPECT_EQ(blocked_signals(pid) & kStopSignals, 0u) << "process " << pid << ": " << command_of(pid);
    }
  }

  EXPECT_EQ(run->stop().exit_code, 0) << "SIGTERM did not end the run in order";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const pid_t pid : started) {
    EXPECT_FALSE(alive(pid)) << "process " << pid << " outlived the run";
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace velmora::test
