#pragma once
// The screen and the keyboard of the GTK desktop, as the application's
// captures and the pet's keyboard watcher use them (gtk_screen.cpp): each
// monitor's pixels copied from the real screen, and the desktop's key events.
#include <memory>

#include "gtk_desktop/native_windows.hpp"
#include "platform/raw_keyboard.hpp"
#include "platform/screen_capture.hpp"

namespace velmora::gtk_desktop {

// What the monitor with physical `bounds` shows, copied from the screen on
// every read. `native` must outlive it.
std::shared_ptr<const platform::PixelSource> screen_pixels(NativeWindows& native, NativeRect bounds);

// The desktop's key events through the module. `native` must outlive it.
std::shared_ptr<platform::RawKeyboardInput> display_keyboard(NativeWindows& native);

}  // namespace velmora::gtk_desktop
