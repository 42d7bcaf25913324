// The screen's pixels for captures. On X11 the root window is read through a
// connection of our own (XGetImage: device pixels, which are the desktop's
// physical pixels whatever each monitor's scale). On a Wayland session no
// client may read the screen, and XWayland's root window shows only the X
// clients: the area is cut out of the desktop portal's picture of the whole
// desktop (gtk_portal_screenshot.cpp).
#include "gtk_desktop/gtk_screen_module.hpp"
#include "gtk_desktop/gtk_backend_module.hpp"
#include "gtk_desktop/gtk_screen_capture_module.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <bit>

namespace velmora::gtk_desktop {
namespace {

// One colour channel of an X pixel, by the visual's mask, as 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1UL << bits) - 1));
}

std::string capture_x11(const std::string& display_name, NativeRect area, std::vector<std::uint8_t>& rgba) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return "cannot open the X display " + display_name + " to read the screen";
  const Window root = DefaultRootWindow(display);
  const int screen = DefaultScreen(display);
  // Parts of the area off the root window stay opaque black.
  rgba.assign(static_cast<std::size_t>(area.width) * area.height * 4, 0);
  for (std::size_t at = 3; at < rgba.size(); at += 4) rgba[at] = 0xff;
  const NativeRect inside = clip_to(area, DisplayWidth(display, screen), DisplayHeight(display, screen));
  std::string error;
  if (inside.width > 0) {
    XImage* image = XGetImage(display, root, inside.x, inside.y, static_cast<unsigned>(inside.width),
                              static_cast<unsigned>(inside.height), AllPlanes, ZPixmap);
    if (!image) {
      error = "the X server did not give the screen's pixels";
    } else {
      for (std::int32_t row = 0; row < inside.height; ++row) {
        std::uint8_t* out = rgba.data() + ((static_cast<std::size_t>(inside.y - area.y + row) * area.width) +
                                           static_cast<std::size_t>(inside.x - area.x)) * 4;
        for (std::int32_t column = 0; column < inside.width; ++column, out += 4) {
          const unsigned long pixel = XGetPixel(image, column, row);
          out[0] = channel(pixel, image->red_mask);
          out[1] = channel(pixel, image->green_mask);
          out[2] = channel(pixel, image->blue_mask);
        }
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return error;
}

}  // namespace

NativeRect clip_to(NativeRect area, std::int32_t width, std::int32_t height) {
  const std::int64_t left = std::max<std::int64_t>(area.x, 0);
  const std::int64_t top = std::max<std::int64_t>(area.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + area.width, width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + area.height, height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

ScreenAccess screen_access() {
  ScreenAccess access;
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display)) access.x11_display = gdk_display_get_name(display);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) access.native_wayland = true;
#endif
  access.wayland = wayland_session();
  return access;
}

NativeRect union_of_monitors(const std::vector<NativeMonitor>& monitors) {
  if (monitors.empty()) return {};
  std::int64_t left = monitors.front().bounds.x;
  std::int64_t top = monitors.front().bounds.y;
  std::int64_t right = left;
  std::int64_t bottom = top;
  for (const NativeMonitor& one : monitors) {
    left = std::min<std::int64_t>(left, one.bounds.x);
    top = std::min<std::int64_t>(top, one.bounds.y);
    right = std::max<std::int64_t>(right, std::int64_t{one.bounds.x} + one.bounds.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{one.bounds.y} + one.bounds.height);
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

std::string capture_screen_area(const ScreenAccess& access, NativeRect area, NativeRect desktop,
                                std::vector<std::uint8_t>& rgba) {
  if (area.width <= 0 || area.height <= 0) return "the area to capture is empty";
  if (access.wayland) return capture_portal(area, desktop, rgba);
  if (!access.x11_display.empty()) return capture_x11(access.x11_display, area, rgba);
  return "this display's screen cannot be read";
}

}  // namespace velmora::gtk_desktop
