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
std::optional<std::string> clipboard_data_through(NativeWindows& windows, const std::string& type,
                                                  std::chrono::milliseconds limit);

}  // namespace velmora::gtk_desktop
