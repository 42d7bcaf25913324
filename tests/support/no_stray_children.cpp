// No process a test starts may outlive the test: after each test the test
// program's children are looked at, and one still running fails the run.
// The program is made the reaper of its orphans, so a grandchild that
// escaped its parent (a command a script started, a worker of a program the
// test killed) shows up here as well. Every test program that starts
// processes links this (velmora_test_no_stray_children).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

struct ChildProcess {
  pid_t pid;
  char state;
  std::string name;
};

std::vector<ChildProcess> children_of(pid_t parent) {
  std::vector<ChildProcess> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const char state = line[close + 2];
    const pid_t ppid = static_cast<pid_t>(std::stol(line.substr(close + 4)));
    if (ppid != parent) continue;
    found.push_back({static_cast<pid_t>(std::stol(pid_text)), state, line.substr(open + 1, close - open - 1)});
  }
  return found;
}

// Running children once the ones that already ended are reaped; a process
// killed a moment ago gets a short while to go.
std::vector<ChildProcess> running_children() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    std::vector<ChildProcess> running;
    for (const auto& child : children_of(::getpid())) {
      if (child.state == 'Z' || child.state == 'X') {
        ::waitpid(child.pid, nullptr, WNOHANG);
      } else {
        running.push_back(child);
      }
    }
    if (running.empty() || std::chrono::steady_clock::now() >= give_up) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string>& strays() {
  static std::vector<std::string> found;
  return found;
}

class StrayChildCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    for (const auto& child : running_children()) {
      strays().push_back(std::string(test.test_suite_name()) + "." + test.name() + " left process " +
                         std::to_string(child.pid) + " (" + child.name + ") running");
      // Ended here so the next test starts clean.
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
  }
};

class StrayChildReport : public ::testing::Environment {
  void TearDown() override {
    for (const auto& stray : strays()) ADD_FAILURE() << stray;
  }
};

[[maybe_unused]] const bool kInstalled = [] {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new StrayChildCheck);
  ::testing::AddGlobalTestEnvironment(new StrayChildReport);
  return true;
}();

}  // namespace
}  // namespace velmora::test
