#pragma once
// Opens the GTK desktop module (libvelmora_gtk.so) from the program's own
// library folder, on first use, so runs without a display never load GTK.
#include <string>

#include "core/result.hpp"
#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// The module's entry point, or why it cannot be had (not installed beside
// the program, unloadable).
core::Result<OpenNativeWindows> native_windows_module();

}  // namespace velmora::gtk_desktop
