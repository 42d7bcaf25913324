// Owner-thread checks as test runs have them (the checks on): the owner and
// an unbound object pass, another thread ends the run with the entry named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/owner_thread.hpp"

namespace velmora::core {
namespace {

class OwnerThreadDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(kThreadChecksVariable, "1", 1);
  }
};

TEST_F(OwnerThreadDeathTest, AnotherThreadEndsTheRunNamingTheEntryTheOwnerAndAnUnboundObjectPass) {
  EXPECT_DEATH(
      {
        OwnerThread owned;
        owned.check("Window", "show");  // the owner
        OwnerThread unbound{OwnerThread::Unbound{}};
        std::thread([&] { unbound.check("Loop", "post"); }).join();
        std::thread([&] { owned.check("Window", "move"); }).join();
      },
      "thread rule broken: Window::move called off its owner thread");
}

TEST_F(OwnerThreadDeathTest, BindingHandsTheObjectToTheThreadThatRunsIt) {
  EXPECT_DEATH(
      {
        OwnerThread loop{OwnerThread::Unbound{}};
        std::thread([&] {
          loop.bind_to_this_thread();
          loop.check("EventLoop", "run");
        }).join();
        // The thread that made it is no longer its owner.
        EXPECT_FALSE(loop.is_owner());
        loop.check("EventLoop", "run_due_timers");
      },
      "thread rule broken: EventLoop::run_due_timers called off its owner thread");
}

}  // namespace
}  // namespace velmora::core
