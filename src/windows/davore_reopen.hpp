#pragma once
// Bringing the davore back in front of the user, whatever state it is in
// (hidden, minimised, off every screen, click-through, held by a lock): on a
// second launch, a notification click, from the tray, and when it has not
// become visible by itself shortly after start-up. Every step is recorded in
// the renderer diagnostics log under the caller's reason.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::windows {

inline constexpr std::string_view kForceRescueEvent = "force-rescue";

// When the start-up rescue looks at the davore, and how much longer it
// waits while the post-install hold is pending.
inline constexpr std::chrono::milliseconds kRescueCheckDelay{1'800};
inline constexpr std::chrono::milliseconds kRescuePostInstallDelay{8'200};

// Clears both davore locks, shows the davore through show_davore at its
// current size (when that is at least the minimum), restores it, moves it
// onto the primary monitor when it is on no screen, gives it the mouse back,
// shows and focuses it, and emits "force-rescue". Answers whether the
// davore is back (the last window step's outcome, recorded as
// "main_reopen_completed"), for a caller that tells the user.
core::Result<void> reopen_davore(const shell::AppHandle& app, std::string_view reason);

// Found beside the executable after an installation; its content is never read.
inline constexpr std::string_view kPostInstallMarkerName = ".velmora-post-install";

// Sets the post-install hold when the marker lies beside the executable
// (deleting the marker), and the start-up close lock. The Rhino beta build
// has no hold.
void arm_startup_holds(const shell::AppHandle& app, bool rhino_beta);

// Arms the start-up rescue on the application clock: after
// kRescueCheckDelay (and kRescuePostInstallDelay more while the post-install
// hold is pending, which then ends), a davore that is not visible is reopened
// with the reason "startup_davore_rescue", unless the anti-touch lock is set.
void start_startup_davore_rescue(const shell::AppHandle& app);

}  // namespace velmora::windows
