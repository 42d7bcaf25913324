/*
 * Holds the window model and the web views for the desktop and runs its region and web view
 * operations on the event loop. Changes reported by the model come in through the callback
 * attached in the constructor, are applied on the loop, and then have their window events
 * delivered to the handlers.
 */
#include "shell/desktop_operations.hpp"

namespace velmora::shell {

DesktopOperations::DesktopOperations(EventLoop& loop, std::unique_ptr<VirtualDesktop> model)
    : loop_(loop), model_(std::move(model)) {
  model_->run_on(loop_);
  // The change is only queued here. Applying it and delivering its events share one posted task,
  // so handlers see the model with the change already made.
  model_->attach([this](NativeChange change) {
    loop_.post([this, change = std::move(change)] {
      change(*model_);
      deliver_window_events();
    });
  });
}

core::Result<RoundedRegion> DesktopOperations::create_round_rect_region(std::int32_t width, std::int32_t height,
                                                                        std::int32_t ellipse) {
  // The region is a plain value of the three numbers; the model is not touched.
  return call("create_region", "", {{"width", width}, {"height", height}, {"ellipse", ellipse}},
              [&](VirtualDesktop&) -> core::Result<RoundedRegion> { return RoundedRegion{width, height, ellipse}; });
}

std::shared_ptr<platform::WebViewController> DesktopOperations::webview(std::string_view label) {
  auto found = loop_.run_on_loop_and_wait([&]() -> std::shared_ptr<platform::WebViewController> {
    // The model is asked first, so a web view whose window is gone is not returned. Null also
    // stands for a failed turn on the loop.
    if (!model_->contains(label)) return nullptr;
    const auto& views = webviews("webview");
    auto it = views.find(label);
    return it == views.end() ? nullptr : it->second;
  });
  return found ? *found : nullptr;
}

core::Result<void> DesktopOperations::with_webview(std::string_view label,
                                                   std::function<void(platform::WebViewController&)> hook) {
  return call("webview", label, nullptr, [&](VirtualDesktop& d) -> core::Result<void> {
    const auto& views = webviews("with_webview");
    auto it = views.find(label);
    if (!d.contains(label) || it == views.end()) return core::fail(std::string(window_not_found_text));
    // The hook may ask the desktop for more; it runs on the loop, so those
    // calls act at once.
    const std::shared_ptr<platform::WebViewController> webview = it->second;
    // The shared_ptr copy keeps the controller alive even if the hook causes its map entry to be
    // removed.
    hook(*webview);
    return {};
  });
}

void DesktopOperations::deliver_window_events() {
  loop_.check_loop_role("Desktop", "deliver_window_events");
  // Events are fetched once, before the first handler runs, and each brings its own handlers.
  for (const auto& pending : model_->take_events()) {
    for (const auto& handler : pending.handlers) handler(pending.event);
  }
}

}  // namespace velmora::shell
