// The desktop portal's Screenshot, the screen's pixels on a Wayland session,
// where no client may read the screen and XWayland's root window shows only
// the X clients. Non-interactive: a portal that refuses, or whose user
// declines, fails the capture, never with a black or partial picture.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtk_desktop/gtk_screen_capture_module.hpp"

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kCapturesEndedText = "the program is ending: the desktop portal's screenshot is not waited for";

// The portal calls waiting now, each by the cancellable of its call and the
// context its answer is dispatched in; `ended` once the program ends.
struct PortalWaits {
  std::mutex mutex;
  bool ended = false;
  std::vector<std::pair<GCancellable*, GMainContext*>> waiting;
};

PortalWaits& portal_waits() {
  static PortalWaits waits;
  return waits;
}

// One call's place among the waits, from its start to its end; not
// admitted at all once the program is ending.
class PortalWait {
 public:
  PortalWait(GCancellable* cancellable, GMainContext* context) : entry_(cancellable, context) {
    PortalWaits& waits = portal_waits();
    std::lock_guard lock(waits.mutex);
    admitted_ = !waits.ended;
    if (admitted_) waits.waiting.push_back(entry_);
  }
  ~PortalWait() {
    PortalWaits& waits = portal_waits();
    std::lock_guard lock(waits.mutex);
    std::erase(waits.waiting, entry_);
  }
  PortalWait(const PortalWait&) = delete;
  PortalWait& operator=(const PortalWait&) = delete;
  bool admitted() const { return admitted_; }

 private:
  std::pair<GCancellable*, GMainContext*> entry_;
  bool admitted_ = false;
};

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// How long the portal may take to answer the call, and to deliver the picture.
constexpr gint kPortalCallMillis = 25000;
constexpr guint kPortalAnswerSeconds = 60;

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
  GCancellable* cancellable = g_cancellable_new();
  std::optional<PortalWait> wait(std::in_place, cancellable, context);
  PortalOutcome outcome;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &outcome, nullptr);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GVariant* reply = nullptr;
  if (wait->admitted()) {
    reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                                        "Screenshot", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                        G_DBUS_CALL_FLAGS_NONE, kPortalCallMillis, cancellable, &error);
  } else {
    g_variant_builder_clear(&options);
  }
  std::string result;
  if (!wait->admitted() || g_cancellable_is_cancelled(cancellable)) {
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    result = kCapturesEndedText;
  } else if (!reply) {
    result = "the desktop portal gives no screenshot: " + error_text(error);
  } else {
    g_variant_unref(reply);
    GSource* timeout = g_timeout_source_new_seconds(kPortalAnswerSeconds);
    g_source_set_callback(
        timeout, [](gpointer data) -> gboolean { static_cast<PortalOutcome*>(data)->timed_out = true; return G_SOURCE_REMOVE; },
        &outcome, nullptr);
    g_source_attach(timeout, context);
    while (!outcome.answered && !outcome.timed_out && !g_cancellable_is_cancelled(cancellable)) {
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!outcome.answered && g_cancellable_is_cancelled(cancellable)) {
      result = kCapturesEndedText;
    } else if (!outcome.answered) {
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
  wait.reset();
  g_object_unref(cancellable);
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

}  // namespace

void end_portal_captures() {
  PortalWaits& waits = portal_waits();
  std::lock_guard lock(waits.mutex);
  waits.ended = true;
  // A cancelled call returns; a wait for the answer wakes and sees it.
  for (const auto& [cancellable, context] : waits.waiting) {
    g_cancellable_cancel(cancellable);
    g_main_context_wakeup(context);
  }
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
  const NativeRect inside = clip_to(scaled, gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture));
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

}  // namespace velmora::gtk_desktop
