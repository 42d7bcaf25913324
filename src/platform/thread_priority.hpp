#pragma once
// Background work at a lowered priority (Windows THREAD_PRIORITY_BELOW_NORMAL).
// Linux lets an unprivileged thread raise its nice value but not lower it
// again, so the work runs on a short-lived helper thread that is lowered and
// then ends, instead of lowering a pool thread for good.
#include <functional>

namespace velmora::platform {

// How far the helper thread's nice value is raised.
inline constexpr int kLoweredNiceIncrement = 5;

// Runs `work` on a helper thread at the lowered priority and waits for it.
// An exception of `work` is rethrown here. When no thread can be started
// the work runs on the calling thread at its normal priority.
void run_at_lowered_priority(const std::function<void()>& work);

}  // namespace velmora::platform
