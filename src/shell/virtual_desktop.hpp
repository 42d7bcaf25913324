#pragma once
// The desktop model behind Desktop: monitors, windows, stacking order and the
// cursor. Plain single-threaded logic owned by the event loop: Desktop runs
// it there (run_on), journals each operation and injects failures, and every
// operation checks that its caller holds the loop role.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/raw_keyboard.hpp"
#include "platform/rgba_image.hpp"
#include "platform/web_view.hpp"
#include "shell/monitor.hpp"
#include "shell/window_state.hpp"

namespace velmora::shell {

class EventLoop;

inline constexpr std::string_view window_not_found_text = "window not found";
inline constexpr std::string_view kNoPointerDragText = "the virtual desktop has no pointer to move a window with";
inline constexpr std::string_view kNoKeyboardText = "the virtual desktop has no keyboard to watch";
// The page's own operations, which only a desktop with a page engine has.
inline constexpr std::string_view kNoDeveloperToolsText = "the browser showing the page has its own developer tools";
inline constexpr std::string_view kNoPageBackgroundText = "the page's background is the page's own style";
// A window for outside web pages asked of a desktop without a page engine.
inline constexpr std::string_view kNoWebPagesText = "no web page can be shown on this desktop (no display)";

// Asked when a window is asked to close; returning true keeps it open.
using CloseRequestHandler = std::function<bool()>;

// A change that starts on the window system itself (the user closes or moves
// a window): the desktop runs it on the event loop against the window
// system, journals nothing, and then delivers the window events it raised.
using NativeChange = std::function<void(class VirtualDesktop&)>;
using NativeChangeSink = std::function<void(NativeChange)>;

// The window system behind Desktop. This class is the virtual desktop, the
// model used without a display; a real window system derives from it, keeps
// this model in step with its windows (labels, handlers, flags, events) and
// overrides the operations that reach the screen, so that every answer is
// what the screen shows.
class VirtualDesktop {
 public:
  explicit VirtualDesktop(std::vector<Monitor> monitors);
  virtual ~VirtualDesktop() = default;
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  // Called once by the desktop that runs this model, before any operation
  // and before attach: from then on each operation ends the run when its
  // caller does not hold `loop`'s role (EventLoop::check_loop_role). Not
  // given, as in the model's own tests, nothing is checked.
  void run_on(const EventLoop& loop) { loop_ = &loop; }

  // Called once by the desktop that owns this window system, before any
  // operation: where changes that start on the window system go.
  virtual void attach(NativeChangeSink sink) { (void)sink; }

  // The web view of a window just created: an in-process stand-in here.
  virtual std::shared_ptr<platform::WebViewController> make_webview(std::string_view label) {
    (void)label;
    return platform::StandInWebView::make();
  }

  // Whether its web views show real pages; the virtual desktop's stand-ins
  // show none, so it refuses windows for outside web pages.
  virtual bool shows_web_pages() const { return false; }

  // --- monitors and cursor
  const std::vector<Monitor>& monitors() const {
    check_loop_role("monitors");
    return monitors_;
  }
  void set_monitors(std::vector<Monitor> monitors);
  std::optional<Monitor> primary_monitor() const;
  std::optional<Monitor> monitor_from_point(PhysicalPosition point) const;
  virtual PhysicalPosition cursor() const {
    check_loop_role("cursor");
    return cursor_;
  }
  void set_cursor(PhysicalPosition point) {
    check_loop_role("set_cursor");
    cursor_ = point;
  }

  // --- windows
  virtual core::Result<void> create(const WindowOptions& options);
  bool contains(std::string_view label) const;
  std::vector<std::string> labels() const;  // in creation order
  virtual std::vector<std::string> z_order() const;  // frontmost first
  virtual core::Result<WindowState> state(std::string_view label) const;

  // A window system that places a window when it shows answers a
  // placement made while hidden here (the window is shown all the same).
  virtual core::Result<void> show(std::string_view label);
  virtual core::Result<void> hide(std::string_view label);
  virtual core::Result<void> focus(std::string_view label);
  virtual core::Result<void> minimize(std::string_view label);
  virtual core::Result<void> unminimize(std::string_view label);
  virtual core::Result<void> center(std::string_view label);
  // Asks the close-request handler first; true when the window closed.
  virtual core::Result<bool> close(std::string_view label);
  virtual core::Result<void> destroy(std::string_view label);
  core::Result<void> set_close_request_handler(std::string_view label, CloseRequestHandler handler);
  core::Result<void> add_event_handler(std::string_view label, WindowEventHandler handler);
  virtual core::Result<void> maximize(std::string_view label);
  virtual core::Result<void> unmaximize(std::string_view label);

  virtual core::Result<void> set_position(std::string_view label, PhysicalPosition position);
  core::Result<void> set_position(std::string_view label, LogicalPosition position);
  virtual core::Result<void> set_size(std::string_view label, PhysicalSize size);
  core::Result<void> set_size(std::string_view label, LogicalSize size);
  // Position and size in one step, as the window system's own "set window
  // position" does: the minimum size is not applied.
  virtual core::Result<void> set_outer_rect(std::string_view label, PhysicalRect rect);
  virtual core::Result<void> set_min_size(std::string_view label, std::optional<LogicalSize> size);
  virtual core::Result<void> set_region(std::string_view label, std::optional<RoundedRegion> region);
  core::Result<void> set_icon_size(std::string_view label, PhysicalSize size);
  virtual core::Result<void> set_title(std::string_view label, std::string title);
  // A plain switch of the window (always_on_top, skip_taskbar, resizable, ...).
  virtual core::Result<void> set_flag(std::string_view label, bool WindowState::*flag, bool value);

  // The scale factor of the monitor that holds the window's centre (the
  // nearest monitor when none does; 1.0 without monitors).
  core::Result<double> scale_factor(std::string_view label) const;
  core::Result<std::optional<Monitor>> current_monitor(std::string_view label) const;

  // --- the pointer's move of a window, the desktop's keyboard
  // Starts the window system's move of the window with the mouse button held
  // down (as on a title bar). The virtual desktop has no pointer: it fails.
  virtual core::Result<void> start_move_drag(std::string_view label);
  // The same for resizing the window by `direction`'s edge or corner.
  virtual core::Result<void> start_resize_drag(std::string_view label, ResizeDirection direction);
  // The desktop's raw keyboard input. The virtual desktop hears no keys: it
  // refuses every registration. Safe from any thread.
  virtual std::shared_ptr<platform::RawKeyboardInput> keyboard_input() const;

  // --- the window's page
  // Opens the page engine's developer tools of the window's page, or closes
  // them when open. The virtual desktop shows no page: it fails.
  virtual core::Result<void> toggle_developer_tools(std::string_view label);
  // What shows where the window's page paints nothing (none: the engine's
  // own background). The virtual desktop shows no page: it fails.
  virtual core::Result<void> set_page_background(std::string_view label, std::optional<platform::Rgba> color);

  // Window events raised by the operations so far, with the handlers they go
  // to (taken when the event happened, so a destroyed window's handlers still
  // hear of it). The desktop delivers them once each operation is journaled.
  struct PendingEvent {
    std::vector<WindowEventHandler> handlers;
    WindowEvent event;
  };
  std::vector<PendingEvent> take_events();

 protected:
  // The owner-thread check of an operation, `entry` naming it.
  void check_loop_role(std::string_view entry) const;

 private:
  struct Record {
    WindowState state;
    std::uint64_t raised_at = 0;
    std::uint64_t created_at = 0;
    CloseRequestHandler on_close_request;
    std::vector<WindowEventHandler> event_handlers;
  };

  Record* find(std::string_view label);
  const Record* find(std::string_view label) const;
  const Monitor* monitor_for(PhysicalRect rect) const;
  double scale_for(PhysicalRect rect) const;
  void raise(Record& record);
  void apply_min_size(Record& record);
  void raise_event(const Record& record, WindowEventKind kind, double scale = 1.0);
  // Raises Moved, Resized and ScaleFactorChanged for what changed since `before`.
  void raise_geometry_events(const Record& record, PhysicalRect before, double scale_before);

  const EventLoop* loop_ = nullptr;
  std::vector<Monitor> monitors_;
  PhysicalPosition cursor_;
  std::map<std::string, Record, std::less<>> windows_;
  std::uint64_t counter_ = 0;
  std::vector<PendingEvent> pending_events_;
};

}  // namespace velmora::shell
