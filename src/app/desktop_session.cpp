#include "app/desktop_session.hpp"

#include "desktop_services/desktop_bus.hpp"
#include "desktop_services/desktop_dialogs.hpp"
#include "platform/system_services.hpp"

namespace velmora::app {
namespace {

// Keeps the bus (and what it serves) as long as the application runs.
struct DesktopSession {
  std::shared_ptr<desktop_services::DesktopBus> bus;
};

}  // namespace

void connect_desktop_session(const shell::AppHandle& app) {
  auto& services = app.services();
  const platform::EnvLookup environment = services.environment();
  auto bus = desktop_services::connect_session_bus(environment);
  services.set_dialogs(desktop_services::make_desktop_dialogs(bus, environment));
  (void)app.manage(std::make_unique<DesktopSession>(DesktopSession{std::move(bus)}));
}

void show_desktop_tray(const shell::AppHandle&) {}

}  // namespace velmora::app
