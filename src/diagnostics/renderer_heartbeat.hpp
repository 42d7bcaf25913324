#pragma once
// The heartbeat monitor: every five seconds it looks at the davore's native
// state, records when its visibility changes, and suspects a stalled
// renderer when the davore has been on screen for 30 seconds while its page,
// which said it was visible, has not reported for 30 seconds. A stall is
// reported once, until the page reports again. When the davore is gone the
// monitor records that and ends. It runs on the application clock.
#include <chrono>

#include "shell/app_handle.hpp"

namespace velmora::diagnostics {

inline constexpr std::chrono::seconds kHeartbeatInterval{5};
inline constexpr std::chrono::seconds kStallSilence{30};

// The first look comes one interval after the start.
void start_renderer_heartbeat(const shell::AppHandle& app);

}  // namespace velmora::diagnostics
