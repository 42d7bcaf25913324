#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/thread_slice.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BusyWindows, AWindowIsBusyFromSevenTenthsOnItsProcessor) {
  struct Case {
    std::chrono::nanoseconds elapsed, processor;
    std::optional<ThreadSlice> wanted;
  };
  const Case cases[] = {
      {999us, 999us, std::nullopt},  // the window goes on, however busy
      {1ms, 700us, ThreadSlice::short_length},
      {1ms, 699us, ThreadSlice::default_length},
      {50ms, 49ms, ThreadSlice::short_length},
      {50ms, 1ms, ThreadSlice::default_length},  // mostly waiting: one long wait
  };
  const Clock::time_point start{};
  for (const Case& c : cases) {
    BusyWindows windows(start, 5s);
    EXPECT_EQ(windows.window_over(start + c.elapsed), c.wanted.has_value()) << c.elapsed.count();
    EXPECT_EQ(windows.look(start + c.elapsed, 5s + c.processor), c.wanted) << c.elapsed.count();
  }
}

TEST(BusyWindows, EachWindowIsMeasuredFromTheLastOnesEnd) {
  const Clock::time_point start{};
  BusyWindows windows(start, 0ns);
  EXPECT_EQ(windows.look(start + 2ms, 2ms), ThreadSlice::short_length);
  // Only the time since that look counts: 0.1 ms of the next 2 ms.
  EXPECT_FALSE(windows.window_over(start + 2ms + 500us));
  EXPECT_EQ(windows.look(start + 4ms, 2ms + 100us), ThreadSlice::default_length);
}

struct Scheduling {
  int policy = -1;
  int nice = 0;
  std::uint64_t runtime = 0;
};

// The kernel's own answer for the calling thread: its policy, nice value and
// slice (sched_getattr's runtime, reported for normal threads from 6.12).
Scheduling this_thread_scheduling() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
    std::uint32_t util_min, util_max;
  } attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0U) != 0) return {};
  return {static_cast<int>(attr.policy), attr.nice, attr.runtime};
}

TEST(ThreadSlice, ASliceChangeKeepsTheThreadsNiceValueAndPolicy) {
  // On a thread of its own: the nice value raised here cannot be lowered
  // again without privilege.
  std::thread([] {
    const id_t thread = static_cast<id_t>(::gettid());
    const int raised = std::min(::getpriority(PRIO_PROCESS, thread) + 3, 19);
    ASSERT_EQ(::setpriority(PRIO_PROCESS, thread, raised), 0);

    ASSERT_TRUE(set_this_thread_slice(ThreadSlice::short_length));
    const Scheduling shortened = this_thread_scheduling();
    EXPECT_EQ(shortened.policy, SCHED_OTHER);
    EXPECT_EQ(shortened.nice, raised);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, thread), raised);

    ASSERT_TRUE(set_this_thread_slice(ThreadSlice::default_length));
    const Scheduling restored = this_thread_scheduling();
    EXPECT_EQ(restored.nice, raised);
    // Where the kernel keeps slices per thread it reports them: 0.1 ms
    // asked for, then its default back.
    if (shortened.runtime != 0) {
      EXPECT_EQ(shortened.runtime, 100'000U);
      EXPECT_NE(restored.runtime, 100'000U);
    }
  }).join();
}

}  // namespace
}  // namespace velmora::platform
