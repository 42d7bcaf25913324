#pragma once
// Inside the GTK module only (gtk_clipboard_owner.cpp): the desktop's
// clipboard through GTK. The module owns the selection and serves every
// type it was given at once, for as long as no other program takes it.
// Reads are asked of the clipboard's owner without waiting on the GTK
// thread: the caller waits, with a limit, for GTK's answer.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

std::string set_clipboard_through(NativeWindows& windows, std::vector<std::pair<std::string, std::string>> offer);
std::optional<std::vector<std::string>> clipboard_types_through(NativeWindows& windows,
                                                                std::chrono::milliseconds limit);
// Why the clipboard cannot be owned here, or nothing (see
// NativeWindows::clipboard_unavailable). Every call above checks it on the
// GTK thread first: GTK's Wayland clipboard takes the display's seat as
// given and ends the program without one.
std::optional<std::string> clipboard_unavailable_through(NativeWindows& windows);
inline constexpr const char* kNoSeatText =
    "the display has no seat (no keyboard or pointer), so no program can own its clipboard";
std::optional<std::string> clipboard_data_through(NativeWindows& windows, const std::string& type,
                                                  std::chrono::milliseconds limit);

}  // namespace velmora::gtk_desktop
