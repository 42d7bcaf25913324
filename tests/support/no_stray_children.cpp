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

#include "support/process_table.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

// Running children once the ones that already ended are reaped; a process
// killed a moment ago gets a short while to go.
std::vector<ProcessEntry> running_children() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    std::vector<ProcessEntry> running;
    for (const auto& child : process_table()) {
      if (child.ppid != ::getpid()) continue;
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
