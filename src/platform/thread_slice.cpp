#include "platform/thread_slice.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "platform/thread_priority.hpp"

namespace velmora::platform {

namespace {

// The kernel's struct sched_attr (include/uapi/linux/sched/types.h), which
// glibc 2.36 does not declare; its size names its version.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};

// The shortest slice the kernel grants (0.1 ms): a small call takes a few
// microseconds, so the clients woken on the thread's processor wait at most
// about this long for it to let them run.
constexpr std::uint64_t kShortSliceNanoseconds = 100'000;

std::chrono::nanoseconds this_thread_processor_time() {
  timespec spent{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent) != 0) return {};
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

}  // namespace

bool set_this_thread_slice(ThreadSlice slice) {
  const int policy = ::sched_getscheduler(::gettid());
  if (policy != SCHED_OTHER && policy != SCHED_BATCH) return false;
  // sched_setattr sets the nice value too, so the thread's own is passed.
  const std::optional<int> nice = this_thread_nice_value();
  if (!nice) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = static_cast<std::uint32_t>(policy);
  attr.sched_nice = *nice;
  // A runtime of 0 asks for the kernel's default slice.
  attr.sched_runtime = slice == ThreadSlice::short_length ? kShortSliceNanoseconds : 0;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0U) == 0;
}

BusyWindows::BusyWindows(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds processor)
    : window_start_(now), processor_at_start_(processor) {}

std::optional<ThreadSlice> BusyWindows::look(std::chrono::steady_clock::time_point now,
                                             std::chrono::nanoseconds processor) {
  const std::chrono::nanoseconds elapsed = now - window_start_;
  if (elapsed < kWindow) return std::nullopt;
  const bool busy = static_cast<double>((processor - processor_at_start_).count()) >=
                    kBusyShare * static_cast<double>(elapsed.count());
  window_start_ = now;
  processor_at_start_ = processor;
  return busy ? ThreadSlice::short_length : ThreadSlice::default_length;
}

BusyThreadSlice::BusyThreadSlice() : windows_(std::chrono::steady_clock::now(), this_thread_processor_time()) {}

void BusyThreadSlice::after_work() {
  const auto now = std::chrono::steady_clock::now();
  // The processor time costs a system call: read only once a window is over.
  if (!windows_.window_over(now)) return;
  const std::optional<ThreadSlice> wanted = windows_.look(now, this_thread_processor_time());
  if (wanted && *wanted != slice_ && set_this_thread_slice(*wanted)) slice_ = *wanted;
}

}  // namespace velmora::platform
