#pragma once
// Where the global-shortcut plug-in delivers presses: the channel a page
// handed to "register" for each combination, until it unregisters it.
#include <string_view>

#include "platform/global_shortcut.hpp"
#include "shell/app_handle.hpp"
#include "shell/channels.hpp"

namespace velmora::plugins {

// The page's handler for `accelerator` from now on (replacing an earlier one).
void keep_shortcut_channel(const shell::AppHandle& app, const platform::Accelerator& accelerator, shell::Channel channel);
void drop_shortcut_channel(const shell::AppHandle& app, const platform::Accelerator& accelerator);

// Sends {"shortcut", "id", "state": "Pressed" | "Released"} to the handler of
// `accelerator`; nothing when no page asked for it.
void deliver_global_shortcut(const shell::AppHandle& app, const platform::Accelerator& accelerator, bool pressed);

}  // namespace velmora::plugins
