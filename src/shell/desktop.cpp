/*
 * Creates and looks up windows, answers monitor and pointer queries, and hands page messages to
 * their handlers. The model, the web views and the handlers belong to the event loop, so each
 * method reaches them in a turn there and waits for the outcome. Operations that go through call()
 * carry a name, a label and a detail value; the plain lookups and the test setters use the loop
 * directly. Windows are returned as handles made of this desktop and a label.
 */
#include "core/result.hpp"
#include "shell/desktop.hpp"

namespace velmora::shell {
namespace {

// The part of the options that goes with the "create" operation as its detail; the label is passed
// separately.
core::Json creation_detail(const WindowOptions& options) {
  return {{"url", options.url},
          {"width", options.size.width},
          {"height", options.size.height},
          {"visible", options.visible}};
}

}  // namespace

// A given system wins and `monitors` is then ignored; otherwise a virtual desktop is built from
// them.
Desktop::Desktop(EventLoop& loop, std::vector<Monitor> monitors, std::unique_ptr<VirtualDesktop> system)
    : DesktopOperations(loop, system ? std::move(system)
                                     : std::make_unique<VirtualDesktop>(
                                           monitors.empty() ? default_monitor_layout() : std::move(monitors))) {}

core::Result<Window> Desktop::create_window(WindowOptions options) {
  auto created =
      call("create", options.label, creation_detail(options), [&](VirtualDesktop& d) { return d.create(options); });
  VELMORA_TRY(created);
  (void)loop_.run_on_loop_and_wait([&] {
    // Reached only when the create succeeded, so a failed one leaves the web view and handlers
    // already kept under that label untouched. Assigning through [] replaces an older web view of
    // the same label.
    webviews("create_window")[options.label] = model_->make_webview(options.label);
    // A window made again under an old label starts without the old one's handlers.
    page_message_handlers("create_window").erase(options.label);
  });
  return Window(*this, options.label);
}

core::Result<void> Desktop::on_page_message(std::string_view label, PageMessageHandler handler) {
  return call("on_page_message", label, nullptr, [&](VirtualDesktop& d) -> core::Result<void> {
    if (!d.contains(label)) return core::fail(std::string(window_not_found_text));
    // The handler is moved only after the label is known to exist; the list keeps the order of
    // registration.
    page_message_handlers("on_page_message")[std::string(label)].push_back(std::move(handler));
    return {};
  });
}

core::Result<void> Desktop::deliver_page_message(std::string_view label, core::Json message) {
  // A copy, filled during the operation and run after it. A handler that registers another for the
  // same window therefore does not disturb the loop below, and the new one first sees the next
  // message. A window without handlers leaves this empty and the delivery still succeeds.
  std::vector<PageMessageHandler> handlers;
  auto found = call("page_message", label, message, [&](VirtualDesktop& d) -> core::Result<void> {
    if (!d.contains(label)) return core::fail(std::string(window_not_found_text));
    const auto& all = page_message_handlers("deliver_page_message");
    if (auto it = all.find(label); it != all.end()) handlers = it->second;
    return {};
  });
  VELMORA_TRY(found);
  // Run on the loop, outside the operation: a handler may act on windows.
  auto ran = loop_.run_on_loop_and_wait([&] {
    for (const auto& handler : handlers) handler(message);
  });
  VELMORA_TRY(ran);
  return {};
}

// The check holds for that one turn of the loop: the handle is only a label, and the window may be
// gone by the time it is used. A failed turn also gives nullopt.
std::optional<Window> Desktop::window(std::string_view label) {
  const auto exists = loop_.run_on_loop_and_wait([&] { return model_->contains(label); });
  if (!exists || !*exists) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> Desktop::labels() {
  auto labels = loop_.run_on_loop_and_wait([&] { return model_->labels(); });
  // A turn that could not run gives an empty list, the same answer as a desktop without windows.
  return labels ? std::move(*labels) : std::vector<std::string>();
}

std::vector<std::string> Desktop::z_order() {
  auto order = loop_.run_on_loop_and_wait([&] { return model_->z_order(); });
  return order ? std::move(*order) : std::vector<std::string>();
}

core::Result<std::vector<Monitor>> Desktop::available_monitors() {
  // Concerns no single window, so the label is empty, as in the queries that follow.
  return call("available_monitors", "", nullptr,
              [](VirtualDesktop& d) -> core::Result<std::vector<Monitor>> { return d.monitors(); });
}

core::Result<std::optional<Monitor>> Desktop::primary_monitor() {
  return call("primary_monitor", "", nullptr,
              [](VirtualDesktop& d) -> core::Result<std::optional<Monitor>> { return d.primary_monitor(); });
}

core::Result<std::optional<Monitor>> Desktop::monitor_from_point(PhysicalPosition point) {
  return call("monitor_from_point", "", {{"x", point.x}, {"y", point.y}},
              [&](VirtualDesktop& d) -> core::Result<std::optional<Monitor>> { return d.monitor_from_point(point); });
}

core::Result<PhysicalPosition> Desktop::cursor_position() {
  return call("cursor_position", "", nullptr,
              [](VirtualDesktop& d) -> core::Result<PhysicalPosition> { return d.cursor(); });
}

void Desktop::set_cursor_position(PhysicalPosition point) {
  (void)loop_.run_on_loop_and_wait([&] { model_->set_cursor(point); });
}

void Desktop::set_monitors(std::vector<Monitor> monitors) {
  (void)loop_.run_on_loop_and_wait([&] { model_->set_monitors(std::move(monitors)); });
}

}  // namespace velmora::shell
