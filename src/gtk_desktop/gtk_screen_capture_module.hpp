#pragma once
// Inside the GTK module only: the two sources of the screen's pixels, X11's
// root window (gtk_screen_capture.cpp) and, on a Wayland session, the desktop
// portal's Screenshot (gtk_portal_screenshot.cpp), and the cut of an area to
// a picture's bounds that both use.
#include <cstdint>
#include <string>
#include <vector>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// `area` cut to (0, 0, width, height); empty when nothing is left.
NativeRect clip_to(NativeRect area, std::int32_t width, std::int32_t height);

// Copies `area` (physical pixels of the desktop) from the portal's picture of
// the whole desktop, `desktop` being the union of the monitors it stands for.
// Captures that ask at the same time share one picture. An error text, or "".
std::string capture_portal(NativeRect area, NativeRect desktop, std::vector<std::uint8_t>& rgba);

// The program is ending: every capture waiting for the portal (whose dialog
// may wait for its user) gives up now, and later ones fail at once, so no
// worker keeps the program from ending. Any thread, more than once.
void end_portal_captures();

}  // namespace velmora::gtk_desktop
