#pragma once
// Inside this target only: one call to the desktop portal that answers
// through a Request object (org.freedesktop.portal.Request): we subscribe to
// the Response signal on the handle our handle_token predicts before
// calling, and wait for it within the bus's limits.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desktop_services/bus_thread.hpp"
#include "platform/stop_signal.hpp"

namespace velmora::desktop_services {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct PortalAnswer {
  bool missing = false;   // the desktop offers no such portal
  std::uint32_t code = 2;  // 0 success, 1 cancelled by the user, 2 ended otherwise
  Variant results;         // a{sv}
};

// Builds the call's parameters around the handle_token (called before request_portal returns).
using PortalParameters = std::function<GVariant*(const std::string& handle_token)>;

// `what` names the service in error texts ("the file chooser"). The waits
// are bounded by `limits` (the bus's own when not given) and end at once when
// `stop` is raised: the request is then closed (its dialog taken away) and
// the answer is `platform::kDialogsClosed`.
core::Result<PortalAnswer> request_portal(const DesktopBus& bus, const DesktopLimits& limits, std::string_view what,
                                          const char* interface, const char* method,
                                          const platform::StopSignal* stop, PortalParameters parameters);
inline core::Result<PortalAnswer> request_portal(const DesktopBus& bus, std::string_view what, const char* interface,
                                                 const char* method, PortalParameters parameters) {
  return request_portal(bus, bus.limits(), what, interface, method, nullptr, std::move(parameters));
}

}  // namespace velmora::desktop_services
