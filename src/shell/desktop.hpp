#pragma once
// The window system of the application: a virtual desktop of monitors and
// windows. Every operation runs on the event loop (calls from other threads
// are forwarded there and awaited, as on a real window system), is written to
// the journal, and can be made to fail on demand through failures() (the
// machinery of desktop_operations.hpp, which Window handles run through too).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/desktop_operations.hpp"
#include "shell/event_loop.hpp"
#include "shell/monitor.hpp"
#include "shell/virtual_desktop.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace velmora::shell {

class Desktop : public DesktopOperations {
 public:
  // `monitors` empty means the default layout. `system`, when given, is the
  // window system to use instead of a virtual desktop of those monitors.
  Desktop(EventLoop& loop, std::vector<Monitor> monitors, std::unique_ptr<VirtualDesktop> system = nullptr);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Journal operation "create".
  core::Result<Window> create_window(WindowOptions options);
  // Empty when no window has that label.
  std::optional<Window> window(std::string_view label);
  // Labels of the existing windows, in creation order.
  std::vector<std::string> labels();
  // Labels from the frontmost window to the backmost.
  std::vector<std::string> z_order();

  // Journal operations "available_monitors", "primary_monitor",
  // "monitor_from_point", "cursor_position".
  core::Result<std::vector<Monitor>> available_monitors();
  core::Result<std::optional<Monitor>> primary_monitor();
  core::Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point);
  core::Result<PhysicalPosition> cursor_position();

  // Messages a window's page posts to the native side (a platform web view's
  // web messages; here sent over the page's events socket, or delivered by
  // tests). Journal operation "on_page_message" adds a handler of window
  // `label`'s messages; "page_message" hands `message` to them, in the order
  // they were added, on the loop. Both fail with "window not found".
  using PageMessageHandler = std::function<void(const core::Json& message)>;
  core::Result<void> on_page_message(std::string_view label, PageMessageHandler handler);
  core::Result<void> deliver_page_message(std::string_view label, core::Json message);

  // For tests: move the pointer, or plug monitors in and out.
  void set_cursor_position(PhysicalPosition point);
  void set_monitors(std::vector<Monitor> monitors);

 private:
  // The page messages' handlers, to a caller holding the loop role (checked).
  auto& page_message_handlers(std::string_view entry) {
    loop_.check_loop_role("Desktop", entry);
    return page_message_handlers_;
  }

  // The loop's: touched only by a thread holding the loop role, through
  // page_message_handlers(), which checks it.
  std::map<std::string, std::vector<PageMessageHandler>, std::less<>> page_message_handlers_;
};

}  // namespace velmora::shell
