#pragma once
// Background work at a lowered priority (Windows THREAD_PRIORITY_BELOW_NORMAL).
// Linux lets an unprivileged thread raise its nice value but not lower it
// again, so the work runs on threads kept for it alone: a fixed set, started
// on first use and lowered once, instead of lowering a pool thread for good.
// A fixed set rather than a thread per call: each new thread that allocates
// gets an allocator arena of its own, which stays resident after it ends.
#include <functional>
#include <optional>

namespace velmora::platform {

// The calling thread's own nice value; nothing when it cannot be read.
std::optional<int> this_thread_nice_value();

// How far the helper thread's nice value is raised.
inline constexpr int kLoweredNiceIncrement = 5;

// Runs `work` on one of the lowered threads (queued while all are busy) and
// waits for it; they are lowered from the nice value of the thread that first
// called. An exception of `work` is rethrown here. When no thread can be
// started the work runs on the calling thread at its normal priority.
void run_at_lowered_priority(const std::function<void()>& work);

// How many lowered threads there are: half the cores, from one to four, so
// background work such as thumbnails neither crowds the interface out nor
// multiplies the memory each running decode holds. Also the most threads
// that background picture work uses at once.
unsigned lowered_worker_count();

}  // namespace velmora::platform
