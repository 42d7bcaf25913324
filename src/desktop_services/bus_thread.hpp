#pragma once
// Inside this target only: the GLib side of DesktopBus. GLib stays out of the
// public headers so that the rest of the program does not compile it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/owner_thread.hpp"
#include "core/result.hpp"
#include "desktop_services/desktop_bus.hpp"
#include "desktop_services/gio_functions.hpp"

namespace velmora::desktop_services {

// Owned GLib values.
struct VariantUnref {
  void operator()(GVariant* value) const { gio().g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
struct ErrorFree {
  void operator()(GError* error) const { gio().g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// A thread running its own GMainContext, and the bus connection whose signal
// and reply callbacks it dispatches. Everything that subscribes to signals or
// calls asynchronously does so on this thread (run through post()).
class DesktopBus {
 public:
  // Takes `context` over; the connection is made by connect_session_bus.
  DesktopBus(GMainContext* context, DesktopLimits limits);
  ~DesktopBus();  // stops the thread; callbacks still pending are dropped
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  const DesktopLimits& limits() const { return limits_; }
  // Queues `task` for the bus thread (dropped when the bus stops first).
  void post(std::function<void()> task) const;
  bool on_bus_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // The owner-thread check of state the bus thread owns (a tray item, the
  // shortcut portal's subscriptions): ends the run naming `object`::`entry`
  // when the calling thread is not the bus thread.
  void check_bus_thread(std::string_view object, std::string_view entry) const {
    if (core::owner_thread_checks_enabled() && !on_bus_thread()) core::report_off_owner_thread(object, entry);
  }
  // Our unique name as it appears in request paths (":1.42" -> "1_42").
  std::string sender_token() const;

 private:
  friend std::shared_ptr<DesktopBus> connect_session_bus(const platform::EnvLookup&, DesktopLimits);
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_;
  GMainLoop* loop_;
  DesktopLimits limits_;
  std::thread thread_;
};

// Whether `error` says nobody serves the name, object, interface or method
// called: the desktop does not offer that service.
bool is_missing_service(const GError* error);

// A token for handle_token options, unique within this process.
std::string next_token(std::string_view prefix);

// Runs `work` on the bus thread and waits for it at most the call limit.
core::Result<void> run_on_bus(const DesktopBus& bus, std::function<void()> work);

}  // namespace velmora::desktop_services
