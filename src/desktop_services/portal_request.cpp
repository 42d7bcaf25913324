#include "desktop_services/portal_request.hpp"

#include "core/deadline.hpp"
#include "platform/dialogs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace velmora::desktop_services {
namespace {

// Lives on the bus thread; the waiting caller holds only the future.
struct Pending {
  GDBusConnection* connection = nullptr;
  std::promise<core::Result<PortalAnswer>> answer;
  std::string handle;
  guint subscription = 0;
  bool done = false;
  std::atomic<bool> replied = false;  // the method call has been answered

  void unsubscribe() {
    if (subscription != 0) gio().g_dbus_connection_signal_unsubscribe(connection, subscription);
    subscription = 0;
  }
  void finish(core::Result<PortalAnswer> result) {
    if (done) return;
    done = true;
    unsubscribe();
    answer.set_value(std::move(result));
  }
};
using PendingRef = std::shared_ptr<Pending>;

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  const PendingRef pending = *static_cast<PendingRef*>(data);
  if (!gio().g_variant_is_of_type(parameters, variant_type("(ua{sv})"))) return;
  PortalAnswer answer;
  GVariant* results = nullptr;
  gio().g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  answer.results.reset(results);
  pending->finish(std::move(answer));
}

void free_ref(gpointer data) { delete static_cast<PendingRef*>(data); }

void subscribe(const PendingRef& pending, const std::string& handle) {
  pending->unsubscribe();
  pending->handle = handle;
  pending->subscription = gio().g_dbus_connection_signal_subscribe(
      pending->connection, kPortalName, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_response, new PendingRef(pending), free_ref);
}

struct CallContext {
  PendingRef pending;
  std::string what;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallContext> call(static_cast<CallContext*>(data));
  GError* raw_error = nullptr;
  Variant reply(gio().g_dbus_connection_call_finish(dbus_connection(source), result, &raw_error));
  const Error error(raw_error);
  call->pending->replied = true;
  if (!reply) {
    if (is_missing_service(error.get())) {
      PortalAnswer missing;
      missing.missing = true;
      call->pending->finish(std::move(missing));
    } else {
      call->pending->finish(core::fail("the desktop's " + call->what + " failed: " + error->message));
    }
    return;
  }
  // Portals older than handle_token answer with a handle of their own.
  const gchar* handle = nullptr;
  gio().g_variant_get(reply.get(), "(&o)", &handle);
  if (!call->pending->done && handle != call->pending->handle) subscribe(call->pending, handle);
}

void close_request(GDBusConnection* connection, const std::string& handle) {
  gio().g_dbus_connection_call(connection, kPortalName, handle.c_str(), "org.freedesktop.portal.Request", "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool portal_stop_raised(const platform::StopSignal* stop) { return stop && stop->stopped(); }

// The future's wait, looking at `stop` between short slices (a future has no
// descriptor to watch beside the stop's).
std::future_status wait_unless_stopped(std::future<core::Result<PortalAnswer>>& answered,
                                       std::chrono::milliseconds limit, const platform::StopSignal* stop) {
  constexpr std::chrono::milliseconds kStopCheckSlice{20};
  if (!stop) return answered.wait_for(limit);
  const core::Deadline deadline(limit);
  for (;;) {
    if (stop->stopped()) return std::future_status::timeout;
    const auto left = deadline.left();
    if (left <= std::chrono::milliseconds::zero()) return std::future_status::timeout;
    if (answered.wait_for(std::min(left, kStopCheckSlice)) == std::future_status::ready) return std::future_status::ready;
  }
}

}  // namespace

core::Result<PortalAnswer> request_portal(const DesktopBus& bus, const DesktopLimits& limits, std::string_view what,
                                          const char* interface, const char* method,
                                          const platform::StopSignal* stop, PortalParameters parameters) {
  auto pending = std::make_shared<Pending>();
  pending->connection = bus.connection();
  auto answered = pending->answer.get_future();
  const int call_limit = static_cast<int>(limits.call.count());
  const std::string token = next_token("velmora");
  // Built here, so nothing of the caller's is touched once it stops waiting.
  GVariant* arguments = gio().g_variant_ref_sink(parameters(token));
  bus.post([&bus, pending, what = std::string(what), interface, method, token, arguments,
                                call_limit] {
    subscribe(pending, "/org/freedesktop/portal/desktop/request/" + bus.sender_token() + "/" + token);
    gio().g_dbus_connection_call(pending->connection, kPortalName, kPortalPath, interface, method, arguments,
                                 variant_type("(o)"), G_DBUS_CALL_FLAGS_NONE, call_limit, nullptr, on_reply,
                                 new CallContext{pending, what});
    gio().g_variant_unref(arguments);
  });
  // The dialog's time starts once the call is answered (GDBus ends the call itself at its limit).
  auto status = wait_unless_stopped(answered, limits.answer, stop);
  if (status != std::future_status::ready && !pending->replied && !portal_stop_raised(stop))
    status = wait_unless_stopped(answered, limits.call, stop);
  if (status == std::future_status::ready) return answered.get();
  // Give up: stop listening and ask the portal to take its dialog away.
  bus.post([pending] {
    if (pending->done) return;
    close_request(pending->connection, pending->handle);
    pending->finish(core::fail(std::string()));
  });
  if (portal_stop_raised(stop)) return core::fail(std::string(platform::kDialogsClosed));
  return core::fail("the desktop's " + std::string(what) + " did not answer in time");
}

}  // namespace velmora::desktop_services
