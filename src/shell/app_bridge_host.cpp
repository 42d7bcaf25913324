/*
 * Translates between the bridge and the App: requests go straight on to the part that serves them,
 * while events and channel messages come back as one PageMessage shape. The only state is the
 * reference to the App, so the hub and the registry keep the sinks.
 */
#include "shell/app_bridge_host.hpp"

#include "shell/call_router.hpp"

namespace velmora::shell {

const context::FrontendAssetTable& AppBridgeHost::frontend_assets() const {
  return *app_.context().frontend_assets;
}

std::string AppBridgeHost::page_scripts() const { return app_.page_scripts(); }

void AppBridgeHost::dispatch(IncomingCall&& call) { route_call(app_, std::move(call)); }

void AppBridgeHost::run_aside(Task work) {
  // The future is not kept: the work hands its result on itself.
  (void)app_.runtime().spawn_blocking(std::move(work));
}

Subscription AppBridgeHost::subscribe_events(std::string window_label,
                                             std::function<void(const PageMessage&)> sink) {
  // The lambda takes over the sink, which therefore lives as long as the lambda. An event message
  // carries the event's name and 0 as its channel id.
  return app_.events().subscribe(std::move(window_label), [sink = std::move(sink)](const EmittedEvent& event) {
    sink(PageMessage{PageMessage::Kind::Event, event.event, 0, event.payload});
  });
}

std::uint64_t AppBridgeHost::open_channel(std::function<void(const PageMessage&)> sink) {
  return app_.channels().open([sink = std::move(sink)](std::uint64_t id, const core::Json& message) {
    // The reverse of an event: the name stays empty and the id tells the page which channel spoke.
    sink(PageMessage{PageMessage::Kind::Channel, {}, id, message});
  });
}

void AppBridgeHost::close_channel(std::uint64_t id) { app_.channels().close(id); }

core::Result<void> AppBridgeHost::page_message(const std::string& window_label, core::Json message) {
  return app_.handle().desktop().deliver_page_message(window_label, std::move(message));
}

}  // namespace velmora::shell
