// The processes of a run of the built velmora: killed with SIGKILL in the
// middle of a harness chat or a command run, it leaves nothing behind (no
// process of its session, whatever group each child made) and the next run
// takes the same port; closed normally, it stops the work still running and
// answers it with its stop text instead of waiting for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.hpp"
#include "support/fake_cloud.hpp"
#include "support/process_table.hpp"

namespace velmora::test {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Waits until a descendant of `root` runs a command line holding `text`.
std::optional<ProcessEntry> wait_for_descendant(pid_t root, const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& process : descendants(root)) {
      if (process.command_line.find(text) != std::string::npos) return process;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// What is left of a run: processes of its session or of any group its
// children made, once the dying ones have had a moment.
std::vector<ProcessEntry> left_of_run(pid_t session, const std::vector<pid_t>& groups) {
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (true) {
    std::vector<ProcessEntry> left;
    for (const auto& process : process_table()) {
      if (process.state == 'Z' || process.state == 'X') continue;
      const bool in_group = std::find(groups.begin(), groups.end(), process.group) != groups.end();
      if (process.session == session || in_group) left.push_back(process);
    }
    if (left.empty() || std::chrono::steady_clock::now() >= give_up) return left;
    std::this_thread::sleep_for(20ms);
  }
}

class RunProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.serve_accounts();
    // A model call that never finishes: the chat waits on it.
    cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
    cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200,
                      {{"taskId", "t1"}, {"status", "running"}, {"stage", "model"}, {"progress", 10}});
    home_.extra["VELMORA_CLOUD_API_BASE"] = cloud_.base();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
    const Json challenge = run_->call_ok("request_email_verification", {{"email", "user@example.test"}});
    run_->call_ok("verify_email_registration",
                  {{"email", "user@example.test"}, {"challengeId", challenge["challengeId"]}, {"code", "123456"}});
  }

  std::future<BridgeAnswer> start_chat() {
    return std::async(std::launch::async, [this] {
      return run_->call("desktop_harness_chat",
                        {{"conversationId", "chat-conversation-1"},
                         {"request",
                          {{"requestId", "r1"}, {"messages", Json::array()}, {"tools", Json::array()}, {"usageContext", "chat"}}}});
    });
  }

  std::future<BridgeAnswer> start_command_run() {
    return std::async(std::launch::async, [this] {
      return run_->call("desktop_harness_local_tool",
                        {{"conversationId", "chat-conversation-1"},
                         {"requestId", "t1"},
                         {"tool", "local_project"},
                         {"args", {{"operation", "run"}, {"command", "sleep 300; echo late"}}}});
    });
  }

  // SIGKILL of the run once `marker` runs below it; then nothing of the run
  // may be left and a new run must take the same port.
  void kill_while_running(const std::string& marker) {
    const pid_t app = run_->pid();
    // The run's session counts only when the run leads one of its own.
    const pid_t session = ::getsid(app) == app ? app : -1;
    const auto child = wait_for_descendant(app, marker);
    ASSERT_TRUE(child) << "no process running " << marker;
    std::vector<pid_t> groups;
    for (const auto& process : descendants(app)) groups.push_back(process.group);
    const std::uint16_t port = run_->port();

    ::kill(app, SIGKILL);
    for (const auto& process : left_of_run(session, groups)) {
      ADD_FAILURE() << "left running: " << process.pid << " " << process.command_line;
      ::kill(process.pid, SIGKILL);
    }
    run_->stop();
    run_ = home_.start({"--port", std::to_string(port)});
    ASSERT_TRUE(run_->running()) << "a new run could not take port " << port;
    EXPECT_EQ(run_->port(), port);
  }

  FakeCloud cloud_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(RunProcesses, AKilledRunLeavesNothingOfAHarnessChat) {
  auto chat = start_chat();
  kill_while_running("worker.mjs");
  (void)chat.get();
}

TEST_F(RunProcesses, AKilledRunLeavesNothingOfACommandRun) {
  auto command = start_command_run();
  kill_while_running("sleep 300");
  (void)command.get();
}

// A normal close (SIGTERM) stops the chat and the command run at once: each
// call answers with its stop text and the run ends without waiting for them.
TEST_F(RunProcesses, ClosingStopsTheWorkStillRunning) {
  auto chat = start_chat();
  auto command = start_command_run();
  const pid_t app = run_->pid();
  ASSERT_TRUE(wait_for_descendant(app, "worker.mjs"));
  ASSERT_TRUE(wait_for_descendant(app, "sleep 300"));
  const auto ended = run_->stop();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(chat.get().error(), "Chat 请求已取消");
  EXPECT_EQ(command.get().error(), "本地工具已停止");
}

}  // namespace
}  // namespace velmora::test
