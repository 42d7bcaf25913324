/*
 * Switches off or tunes features of one web view by walking from its controller to the web view
 * and on to its settings. `object` and `step` turn the two result shapes of those calls into one
 * reply that carries error text, so the two configuring hooks read as a chain of early returns.
 * The history step has no reply and uses neither helper.
 */
#include "core/result.hpp"
#include "platform/web_view_hooks.hpp"

#include <memory>

namespace velmora::platform {
namespace {

using Reply = std::expected<void, std::string>;

std::unexpected<std::string> failed(WebViewError error) { return std::unexpected(web_view_error_text(error)); }

// An object-returning call: its error, or "no object" as the error with code 0.
template <class T>
std::expected<std::shared_ptr<T>, std::string> object(WebViewResult<std::shared_ptr<T>> got) {
  if (!got) return failed(got.error());
  // A call can succeed and still hand back a null pointer. Catching that here lets the hooks
  // dereference twice, as in `**settings`, without a check of their own.
  if (!*got) return failed(WebViewError{0});
  return std::move(*got);
}

Reply step(WebViewResult<void> outcome) {
  if (!outcome) return failed(outcome.error());
  return {};
}

}  // namespace

Reply isolate_plugin_surface_webview(WebViewController& controller) {
  auto web_view = object(controller.core_web_view());
  VELMORA_TRY(web_view);
  auto settings = object((*web_view)->settings());
  VELMORA_TRY(settings);
  if (auto done = step((*settings)->set_web_message_enabled(false)); !done) return done;
  return step((*settings)->set_host_objects_allowed(false));
}

Reply configure_workbench_tab_webview(WebViewController& controller, const WorkbenchTabHandlers& handlers) {
  if (auto done = step(controller.set_zoom_factor(1.0)); !done) return done;
  auto web_view = object(controller.core_web_view());
  VELMORA_TRY(web_view);
  auto settings = object((*web_view)->settings());
  VELMORA_TRY(settings);
  WebViewSettings& s = **settings;
  if (auto done = step(s.set_zoom_control_enabled(false)); !done) return done;
  if (s.offers_pinch_zoom_setting()) {
    if (auto done = step(s.set_pinch_zoom_enabled(false)); !done) return done;
  }
  // The four setters share one signature, so a loop over member pointers can switch them all off.
  // If the third fails, the first two stay off and no handler has been registered yet.
  for (auto setter : {&WebViewSettings::set_web_message_enabled, &WebViewSettings::set_host_objects_allowed,
                      &WebViewSettings::set_default_script_dialogs_enabled, &WebViewSettings::set_dev_tools_enabled}) {
    if (auto done = step((s.*setter)(false)); !done) return done;
  }
  if (auto done = step((*web_view)->set_new_window_filter(handlers.new_window_requested)); !done) return done;
  // The array holds pointers into `handlers`, so building it copies no handler.
  const std::pair<WebViewEventKind, const WebViewEventHandler*> registrations[] = {
      {WebViewEventKind::NavigationStarting, &handlers.navigation_starting},
      {WebViewEventKind::SourceChanged, &handlers.source_changed},
      {WebViewEventKind::NavigationCompleted, &handlers.navigation_completed},
  };
  for (const auto& [kind, handler] : registrations) {
    if (auto done = step((*web_view)->add_event_handler(kind, *handler)); !done) return done;
  }
  return {};
}

void step_workbench_tab_history(WebViewController& controller, TabHistoryStep history_step) {
  auto web_view = controller.core_web_view();
  // Both a failed call and a null web view must end here, before the dereferences below.
  if (!web_view || !*web_view) return;
  (void)(history_step == TabHistoryStep::Back ? (*web_view)->go_back() : (*web_view)->go_forward());
}

}  // namespace velmora::platform
