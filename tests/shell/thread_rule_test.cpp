// The threading rule as test runs check it: a thread marked as never
// waiting that waits for the loop ends the run where it waits, and a long
// loop turn is named on stderr. Each case runs in a process of its own, in
// which the checks are on from the start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/clock.hpp"
#include "shell/event_loop.hpp"
#include "shell/thread_rule.hpp"

namespace velmora::shell {
namespace {

class ThreadRuleDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child process runs the test again from the start, so it reads
    // the switch afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(std::string(kThreadChecksVariable).c_str(), "1", 1);
  }
  void TearDown() override { ::unsetenv(std::string(kThreadChecksVariable).c_str()); }
};

TEST_F(ThreadRuleDeathTest, AThreadThatMustNeverWaitEndsTheRunWhenItWaitsForTheLoop) {
  EXPECT_DEATH(
      {
        EventLoop loop(core::system_clock());
        std::thread runner([&] { loop.run(); });
        // A thread that may wait does, and is answered.
        std::thread([&] { (void)loop.run_on_loop_and_wait([] { return 1; }); }).join();
        std::thread([&] {
          mark_thread_never_waits("GTK");
          (void)loop.run_on_loop_and_wait([] { return 1; });
        }).join();
        loop.stop();
        runner.join();
      },
      "thread rule broken: the GTK thread waits for the event loop");
}

TEST_F(ThreadRuleDeathTest, ALongLoopTurnIsReportedWithItsCommandsName) {
  EXPECT_EXIT(
      {
        EventLoop loop(core::system_clock());
        loop.post([] { name_loop_turn("quick_command"); });
        loop.post([] {
          name_loop_turn("slow_command");
          std::this_thread::sleep_for(kLoopStallLimit + std::chrono::milliseconds(100));
        });
        loop.post([&] { loop.stop(); });
        loop.run();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^event loop stalled [0-9]+ ms in slow_command\n$");
}

}  // namespace
}  // namespace velmora::shell
