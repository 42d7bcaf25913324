/*
 * Checks that run_at_lowered_priority runs its work on another thread with a raised nice value,
 * waits for it, and passes on its exception.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/thread_priority.hpp"

namespace velmora::platform {
namespace {

// On Linux, a thread id here gives that single thread's nice value.
int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(ThreadPriority, WorkRunsLoweredAndTheCallerStaysAsItWas) {
  const int before = own_nice();
  const pid_t caller = ::gettid();
  int inside = before;
  pid_t worker = caller;
  run_at_lowered_priority([&] {
    inside = own_nice();
    worker = ::gettid();
  });
  EXPECT_NE(worker, caller);
  // Nice values end at 19, so the sum is capped there.
  EXPECT_EQ(inside, std::min(before + kLoweredNiceIncrement, 19));
  EXPECT_EQ(own_nice(), before);
}

TEST(ThreadPriority, AFailureReachesTheCaller) {
  EXPECT_THROW(run_at_lowered_priority([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
}  // namespace velmora::platform
