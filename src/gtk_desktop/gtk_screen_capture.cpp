// The screen's pixels for captures. On X11 the root window is read through a
// connection of our own (XGetImage: device pixels, which are the desktop's
// physical pixels whatever each monitor's scale). On a Wayland session no
// client may read the screen, and XWayland's root window shows only the X
// clients: the desktop portal's Screenshot (non-interactive) gives a picture
// of the whole desktop, which the area is cut out of. A portal that refuses,
// or whose user declines, fails the capture: never a black or partial one.
#include "gtk_desktop/gtk_screen_module.hpp"
#include "gtk_desktop/gtk_backend_module.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// How long the portal may take to answer the call, and to deliver the picture.
constexpr gint kPortalCallMillis = 25000;
constexpr guint kPortalAnswerSeconds = 60;

struct Clip {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// `area` cut to (0, 0, width, height); empty when nothing is left.
Clip clip_to(NativeRect area, std::int32_t width, std::int32_t height) {
  const std::int64_t left = std::max<std::int64_t>(area.x, 0);
  const std::int64_t top = std::max<std::int64_t>(area.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + area.width, width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + area.height, height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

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
  const Clip inside = clip_to(area, DisplayWidth(display, screen), DisplayHeight(display, screen));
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

// --- the desktop portal's Screenshot

struct PortalOutcome {
  bool answered = false;
  bool timed_out = false;
  guint32 code = 2;
  std::string uri;
};

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  auto* outcome = static_cast<PortalOutcome*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &outcome->code, &results);
  const gchar* uri = nullptr;
  if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) outcome->uri = uri;
  if (results) g_variant_unref(results);
  outcome->answered = true;
}

std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Asks the portal for a picture of the whole desktop; the path of the file
// it wrote, or an error text (with `failed` set).
std::string portal_screenshot(bool& failed) {
  failed = true;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return "no session bus to reach the desktop portal's screenshot: " + error_text(error);
  static std::atomic<unsigned> counter{0};
  const std::string token = "velmora_capture_" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the leading ':'
  std::ranges::replace(sender, '.', '_');
  const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  // The answer comes as a signal, dispatched in a context of this call's own.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PortalOutcome outcome;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &outcome, nullptr);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                                                "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallMillis,
                                                nullptr, &error);
  std::string result;
  if (!reply) {
    result = "the desktop portal gives no screenshot: " + error_text(error);
  } else {
    g_variant_unref(reply);
    GSource* timeout = g_timeout_source_new_seconds(kPortalAnswerSeconds);
    g_source_set_callback(
        timeout, [](gpointer data) -> gboolean { static_cast<PortalOutcome*>(data)->timed_out = true; return G_SOURCE_REMOVE; },
        &outcome, nullptr);
    g_source_attach(timeout, context);
    while (!outcome.answered && !outcome.timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!outcome.answered) {
      result = "the desktop portal did not deliver the screenshot";
    } else if (outcome.code == 1) {
      // The portal asked its user, who said no (or closed its dialog).
      result = "the screenshot was declined in the desktop portal's dialog";
    } else if (outcome.code != 0 || outcome.uri.empty()) {
      result = "the desktop portal refused the screenshot";
    } else if (gchar* path = g_filename_from_uri(outcome.uri.c_str(), nullptr, nullptr)) {
      result = path;
      g_free(path);
      failed = false;
    } else {
      result = "the desktop portal's screenshot is not a local file: " + outcome.uri;
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(bus);
  return result;
}

// The portal's picture of the whole desktop, or why there is none.
struct PortalPicture {
  std::shared_ptr<GdkPixbuf> picture;
  std::string error;
};

PortalPicture take_portal_picture() {
  bool failed = false;
  const std::string path = portal_screenshot(failed);
  if (failed) return {nullptr, path};
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
  // The file was written for this capture only.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!picture) return {nullptr, "the desktop portal's screenshot cannot be read: " + error_text(error)};
  return {std::shared_ptr<GdkPixbuf>(picture, g_object_unref), {}};
}

// Captures that ask while a picture is being taken share it: the displays of
// one frozen desktop, copied on threads of their own, come from one picture.
PortalPicture shared_portal_picture() {
  static std::mutex mutex;
  static std::shared_future<PortalPicture> in_flight;
  std::promise<PortalPicture> mine;
  {
    std::unique_lock lock(mutex);
    if (in_flight.valid() && in_flight.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::shared_future<PortalPicture> theirs = in_flight;
      lock.unlock();
      return theirs.get();
    }
    in_flight = mine.get_future().share();
  }
  PortalPicture taken = take_portal_picture();
  mine.set_value(taken);
  return taken;
}

std::string capture_portal(NativeRect area, NativeRect desktop, std::vector<std::uint8_t>& rgba) {
  const PortalPicture taken = shared_portal_picture();
  if (!taken.picture) return taken.error;
  GdkPixbuf* picture = taken.picture.get();
  // The picture stands for the whole desktop, in its own pixels.
  const double factor = desktop.width > 0 ? static_cast<double>(gdk_pixbuf_get_width(picture)) / desktop.width : 1.0;
  const NativeRect scaled{static_cast<std::int32_t>((area.x - desktop.x) * factor),
                          static_cast<std::int32_t>((area.y - desktop.y) * factor),
                          std::max(1, static_cast<std::int32_t>(area.width * factor)),
                          std::max(1, static_cast<std::int32_t>(area.height * factor))};
  const Clip inside = clip_to(scaled, gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture));
  if (inside.width <= 0) return "the area lies outside the desktop portal's screenshot";
  GdkPixbuf* cut = gdk_pixbuf_new_subpixbuf(picture, inside.x, inside.y, inside.width, inside.height);
  GdkPixbuf* sized = gdk_pixbuf_scale_simple(cut, area.width, area.height, GDK_INTERP_BILINEAR);
  g_object_unref(cut);
  if (!sized) return "the desktop portal's screenshot cannot be scaled";
  const int channels = gdk_pixbuf_get_n_channels(sized);
  const int stride = gdk_pixbuf_get_rowstride(sized);
  const guchar* pixels = gdk_pixbuf_read_pixels(sized);
  rgba.resize(static_cast<std::size_t>(area.width) * area.height * 4);
  for (std::int32_t row = 0; row < area.height; ++row) {
    for (std::int32_t column = 0; column < area.width; ++column) {
      const guchar* in = pixels + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column) * channels;
      std::uint8_t* out = rgba.data() + (static_cast<std::size_t>(row) * area.width + column) * 4;
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = channels == 4 ? in[3] : 0xff;
    }
  }
  g_object_unref(sized);
  return {};
}

}  // namespace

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
