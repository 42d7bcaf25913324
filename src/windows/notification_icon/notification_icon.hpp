#pragma once
// The notification icon compiled into the program (made by embed_file.cmake
// from harness-notification-icon.png beside this header).
#include <string_view>

namespace velmora::windows {

// A 128 x 128 8-bit RGBA PNG.
extern const std::string_view notification_icon_png;

}  // namespace velmora::windows
