#pragma once
// What a snip lays over the screens: the snip window, found by its label,
// and the background image the page shows in it, a file of the web image
// cache. Both the window's side and the capture's side reach them, so they
// sit below both; only a file that carries the background's name prefix
// and lies directly in that cache folder is ever deleted as one.
#include <string_view>

#include "shell/app_handle.hpp"

namespace velmora::capture {

inline constexpr std::string_view kSnipWindowLabel = "snip";
inline constexpr std::string_view kSnipBackgroundPrefix = "davore_snip_background_";

// Deletes a snip background image: only a file named "davore_snip_background_..."
// lying directly in the web image cache folder. Errors are ignored.
void remove_snip_background_file(const shell::AppHandle& app, std::string_view background_path);

}  // namespace velmora::capture
