// The commands of the app shell's windows and desktop integration: the
// davore, its resizing, the calling window's geometry, note windows, global
// shortcuts, autostart, system notifications, and the canvas a notification
// asked to open.
#include "windows/window_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/bind.hpp"
#include "windows/autostart.hpp"
#include "windows/davore_resize.hpp"
#include "windows/davore_window.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows/note_windows.hpp"
#include "windows/system_notifications.hpp"
#include "windows/window_geometry.hpp"

namespace velmora::windows {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::bind_on_caller;
using commands::CommandId;

// A note command without a label acts on the first note.
constexpr std::string_view kDefaultNoteLabel = "note_1";

// Pinning is decided by the window: the page's flag is read for its argument
// check only.
void toggle_pin_command(const shell::AppHandle& app, const shell::Window& window, bool /*pinned*/) {
  // Nothing of the flag reaches toggle_pin, so a page that sends the same value twice asks for two
  // toggles.
  toggle_pin(app, window);
}

// Only a missing label is replaced by "note_1"; a label that is present goes on unchanged, even an
// empty one.
core::Result<void> prewarm_note_command(const shell::AppHandle& app, const std::optional<std::string>& label) {
  return prewarm_note_window(app, label.value_or(std::string(kDefaultNoteLabel)));
}

// Answered once the note shows: whether it is where it was asked to be.
core::Result<void> show_note_command(const commands::Arm& arm, commands::LaterAnswer answer,
                                     const std::optional<std::string>& label, std::optional<double> width,
                                     std::optional<double> height, std::optional<double> x, std::optional<double> y,
                                     std::optional<bool> topmost) {
  // The returned result and the answer are two separate channels: the result comes back from the
  // call itself, while the answer is moved into the callback and finished there with the outcome
  // of showing the note. The five placement values stay optional, so show_note_window can tell a
  // value that was left out from a zero.
  return show_note_window(arm.app(), label.value_or(std::string(kDefaultNoteLabel)),
                          NotePlacement{width, height, x, y, topmost},
                          [answer = std::move(answer)](core::Result<void> shown) { answer.finish(shown); });
}

// The label is required here, unlike in the prewarm and show commands: there is no fallback to the
// first note.
core::Result<void> hide_note_command(const shell::AppHandle& app, const std::string& label) {
  return hide_note_window(app, label);
}

// Returns a plain string instead of a result, so this command has no error of its own to report.
std::string get_shortcut_command(const shell::AppHandle& app, const std::string& name) {
  return get_shortcut(app, name);
}

// The result of update_shortcut is passed back untouched, so its error text is what the command
// reports.
core::Result<void> update_shortcut_command(const shell::AppHandle& app, const std::string& name,
                                           const std::string& shortcut) {
  return update_shortcut(app, name, shortcut);
}

// The canvas id stays optional all the way down, which keeps a notification without a canvas
// distinct from one whose id is empty.
core::Result<void> show_system_notification_command(const shell::AppHandle& app, const std::string& title,
                                                    const std::string& body,
                                                    const std::optional<std::string>& canvas_id) {
  return show_system_notification(app, title, body, canvas_id);
}

// Binds the commands that open, close, lock, pin and resize the davore. The group functions below
// have the same shape: a braced list of bind results, then a loop that looks for a failure.
core::Result<void> bind_davore(commands::CommandRegistry& registry) {
  // The whole braced list is evaluated, in order, before the loop body first runs. A bind that
  // fails therefore does not keep the later ones in the same list from being tried.
  for (const core::Result<void>& bound : {
           // The strings name the command's arguments in the order of the handler's parameters,
           // leaving out those that are not arguments, such as the app and the window. Swapping
           // two names of the same type, say "width" and "height", would still compile and hand
           // over the wrong values. resize_davore and sync_davore_bounds share one handler, so a
           // change to it alters both commands.
           bind<CommandId::open_davore>(registry, show_davore, "width", "height"),
           bind<CommandId::close_davore>(registry, close_davore),
           bind<CommandId::consume_post_install_launch>(registry, consume_post_install_launch, "width", "height"),
           bind<CommandId::set_startup_close_lock>(registry, set_startup_close_lock, "ms"),
           bind<CommandId::set_anti_touch_lock>(registry, set_anti_touch_lock, "locked"),
           bind<CommandId::set_main_workbench_active>(registry, set_main_workbench_active, "active"),
           bind<CommandId::set_main_login_gate_active>(registry, set_main_login_gate_active, "active"),
           bind<CommandId::set_topmost>(registry, set_window_topmost, "topmost"),
           bind<CommandId::toggle_pin>(registry, toggle_pin_command, "pinned"),
           bind<CommandId::resize_davore>(registry, resize_davore_within_work_area, "width", "height"),
           bind<CommandId::sync_davore_bounds>(registry, resize_davore_within_work_area, "width", "height"),
           bind<CommandId::resize_davore_from_right>(registry, resize_davore_from_right, "width", "height"),
           bind<CommandId::resize_davore_at_right>(registry, resize_davore_at_right, "width", "height", "rightEdge"),
           bind<CommandId::resize_davore_anchored>(registry, resize_davore_anchored, "rightAnchorPx", "topAnchorPx",
                                                   "widthPx", "heightPx"),
           bind<CommandId::get_davore_right_edge>(registry, get_davore_right_edge),
       }) {
    // Returns the first failure in list order; others in the list are dropped. Commands already
    // bound are not removed here.
    if (!bound) return bound;
  }
  return {};
}

// Binds the commands that act on the calling window, whichever window that is, with the handlers
// of window_geometry.
core::Result<void> bind_window_geometry(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           // Two pairs of commands share a handler: drag_window with sys_drag_window, and
           // set_davore_pass_through with set_ignore_mouse. update_bounds and sys_update_bounds
           // take the same arguments but have separate handlers: with keepRight the first holds
           // the window's own right edge, the second goes to the right edge of the monitor's work
           // area, and only the second reports failures.
           bind<CommandId::resize_current_window>(registry, resize_current_window, "width", "height"),
           bind<CommandId::animate_current_window_resize>(registry, animate_current_window_resize, "width", "height",
                                                          "durationMs"),
           bind<CommandId::cancel_current_window_resize_animation>(registry, cancel_current_window_resize_animation),
           bind<CommandId::update_bounds>(registry, update_bounds, "width", "height", "keepRight"),
           bind<CommandId::sys_update_bounds>(registry, sys_update_bounds, "width", "height", "keepRight"),
           bind<CommandId::drag_window>(registry, drag_window, "dx", "dy"),
           bind<CommandId::sys_drag_window>(registry, drag_window, "dx", "dy"),
           bind<CommandId::snap_to_right>(registry, snap_to_right, "width", "height"),
           bind<CommandId::move_current_window_by>(registry, move_current_window_by, "dx", "dy"),
           bind<CommandId::set_davore_pass_through>(registry, set_ignore_mouse, "ignore"),
           bind<CommandId::set_ignore_mouse>(registry, set_ignore_mouse, "ignore"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

// Binds the note commands through the wrappers above, since the default label is filled in there
// and not in the note window functions' callers.
core::Result<void> bind_notes(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           // The names for show_note_window start at "label": the arm and the answer that come
           // before it in the wrapper are not arguments of the command.
           bind<CommandId::prewarm_note_window>(registry, prewarm_note_command, "label"),
           bind<CommandId::show_note_window>(registry, show_note_command, "label", "width", "height", "x", "y",
                                             "topmost"),
           bind<CommandId::hide_note_window>(registry, hide_note_command, "label"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

// Binds shortcuts, autostart, notifications and the canvas activation. This group mixes three
// forms of bind, so a new entry needs its form chosen, not just copied from the line above.
core::Result<void> bind_desktop_integration(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           // get_shortcut is the one entry with bind_on_caller; both autostart commands and the
           // system notification use bind_blocking, and the remaining two use plain bind.
           bind_on_caller<CommandId::get_shortcut>(registry, get_shortcut_command, "name"),
           bind<CommandId::update_shortcut>(registry, update_shortcut_command, "name", "shortcut"),
           bind_blocking<CommandId::get_auto_start>(registry, get_auto_start),
           bind_blocking<CommandId::set_auto_start>(registry, set_auto_start, "autoStart"),
           bind_blocking<CommandId::show_system_notification>(registry, show_system_notification_command, "title",
                                                              "body", "canvasId"),
           bind<CommandId::take_canvas_notification_activation>(registry, take_canvas_notification_activation),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace

// The single entry point for the four groups above; a new group takes effect only once it is added
// to this list.
core::Result<void> bind_window_commands(commands::CommandRegistry& registry) {
  for (const auto bind_group : {&bind_davore, &bind_window_geometry, &bind_notes, &bind_desktop_integration}) {
    // Unlike the binds within a group, the groups run one at a time: after a failure the later
    // groups are not bound at all.
    if (auto bound = bind_group(registry); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::windows
