#pragma once
// The connection to the desktop's session bus, on a thread of its own. The
// desktop's file chooser, status-notifier tray and global shortcuts are
// reached through it; none of its waits blocks the event loop, and each is
// bounded by the limits below.
#include <chrono>
#include <memory>

#include "platform/known_folders.hpp"

namespace velmora::desktop_services {

struct DesktopLimits {
  // How long a method call may take to be answered.
  std::chrono::milliseconds call{std::chrono::seconds(25)};
  // How long a dialog the desktop shows may stay open before we stop waiting.
  std::chrono::milliseconds answer{std::chrono::minutes(30)};
};

class DesktopBus;

// The session bus named by DBUS_SESSION_BUS_ADDRESS, else the socket
// $XDG_RUNTIME_DIR/bus; nothing when neither leads to a bus. Never starts a
// bus of its own.
std::shared_ptr<DesktopBus> connect_session_bus(const platform::EnvLookup& environment, DesktopLimits limits = {});

}  // namespace velmora::desktop_services
