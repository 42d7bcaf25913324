/*
 * Adapts one browser tab window to the application's web-view interface. Commands go out through
 * native_ under the tab's label, and from_native turns the answers into results. Questions come
 * the other way: native_tab hands out callbacks that consult the shared Filters under a mutex,
 * because filters are set on the event loop and asked on the GTK thread. Load reports go to the
 * caller's report function, which brings them back to deliver and so to handlers_. An unset filter
 * refuses, so the filters must be set before the first load of anything but the blank page.
 */
#include "gtk_desktop/gtk_browser_tab.hpp"

#include "core/bad_ports.hpp"
#include "core/url.hpp"

namespace velmora::gtk_desktop {

platform::WebViewResult<void> from_native(const std::string& native_error) {
  if (native_error.empty()) return {};
  // The text is dropped here: whatever went wrong, the caller sees the same kWebViewInvalidState
  // and cannot tell causes apart.
  return std::unexpected(platform::WebViewError{platform::kWebViewInvalidState});
}

namespace {

// A setting the tab's page never gets: turning it off is what it already is.
platform::WebViewResult<void> kept_off(bool on) {
  if (!on) return {};
  return std::unexpected(platform::WebViewError{platform::kWebViewNoInterface});
}

// Puts one question to a filter that another thread may be replacing.
template <class Filter, class... Args>
bool ask(std::mutex& mutex, const Filter& filter, Args&&... args) {
  Filter copy;
  {
    std::lock_guard lock(mutex);
    // Only the copy is made under the lock. The filter then runs unlocked, so a slow one does not
    // hold up the setters, and one that sets a filter on this tab does not deadlock on the
    // non-recursive mutex. A filter replaced meanwhile may still answer this one question.
    copy = filter;
  }
  // No filter set yet: nothing goes.
  return copy && copy(std::forward<Args>(args)...);
}

}  // namespace

platform::WebViewResult<void> evaluate_in_window(NativeWindows& native, const std::string& label, std::string script,
                                                 platform::ScriptCompletion done) {
  // The returned result tells only what the evaluate call itself answered; the script's outcome
  // comes through `done`, as text on success and as an unexpected holding the error text
  // otherwise.
  return from_native(native.evaluate(label, std::move(script), [done = std::move(done)](bool ok, std::string text) {
    if (ok) return done(std::move(text));
    done(std::unexpected(std::move(text)));
  }));
}

// `native` is kept by reference, so it must outlive the tab.
GtkBrowserTab::GtkBrowserTab(NativeWindows& native, std::string label) : native_(native), label_(std::move(label)) {}

NativeBrowserTab GtkBrowserTab::native_tab(std::string data_folder,
                                           std::function<void(const NativeTabNavigation&)> report) const {
  // The callbacks capture the filters, not `this`: pop-ups get copies of them and may outlive the
  // tab object. Filters set after this call still count, as the struct is shared and read anew at
  // each question.
  std::shared_ptr<Filters> filters = filters_;
  return NativeBrowserTab{
      .data_folder = std::move(data_folder),
      .allow_navigation =
          [filters](const std::string& uri) {
            // The blank start page needs no filter.
            return uri == "about:blank" || ask(filters->mutex, filters->navigation, uri);
          },
      .allow_new_window = [filters](const std::string& uri,
                                    bool user_initiated) { return ask(filters->mutex, filters->new_window, uri, user_initiated); },
      .allow_download = [filters](const std::string& uri) { return ask(filters->mutex, filters->download, uri); },
      .port_blocked =
          [](const std::string& uri) {
            auto url = core::parse_url(uri);
            // An address that does not parse counts as not blocked, so load_in_view hands it to
            // WebKit.
            return url && core::blocked_by_bad_port(*url);
          },
      .navigation = std::move(report),
  };
}

void GtkBrowserTab::deliver(const NativeTabNavigation& navigation) {
  platform::WebViewEvent event{.uri = navigation.uri, .navigation_id = navigation.id};
  switch (navigation.kind) {
    case NativeTabNavigationKind::Started: event.kind = platform::WebViewEventKind::NavigationStarting; break;
    case NativeTabNavigationKind::UriChanged: event.kind = platform::WebViewEventKind::SourceChanged; break;
    // Only a finish carries an outcome. A load refused for its port when the last number was 4
    // arrives as Started 5, then Finished 5 with success false and status 0; handlers pair the two
    // by navigation_id.
    case NativeTabNavigationKind::Finished:
      event.kind = platform::WebViewEventKind::NavigationCompleted;
      event.success = navigation.success;
      event.web_error_status = navigation.web_error_status;
      break;
  }
  handlers_->deliver(event);
}

platform::WebViewResult<void> GtkBrowserTab::set_zoom_factor(double factor) {
  return from_native(native_.set_zoom(label_, factor));
}

// The web view fills its window, which the window system sizes and shows.
platform::WebViewResult<void> GtkBrowserTab::set_bounds(std::int32_t, std::int32_t) { return {}; }
platform::WebViewResult<void> GtkBrowserTab::set_visible(bool) { return {}; }

platform::WebViewResult<std::shared_ptr<platform::WebView>> GtkBrowserTab::core_web_view() {
  // Controller, view and settings are one object, so the returned pointer keeps the whole tab
  // alive. The tab must already be owned by a shared_ptr, or shared_from_this throws.
  return std::shared_ptr<platform::WebView>(shared_from_this());
}

platform::WebViewResult<std::shared_ptr<platform::WebViewSettings>> GtkBrowserTab::settings() {
  return std::shared_ptr<platform::WebViewSettings>(shared_from_this());
}

platform::WebViewResult<void> GtkBrowserTab::add_process_failed_handler(platform::ProcessFailedHandler handler) {
  return handlers_->add_process_failed_handler(std::move(handler));
}

platform::WebViewResult<void> GtkBrowserTab::add_event_handler(platform::WebViewEventKind kind,
                                                               platform::WebViewEventHandler handler) {
  // No lock here, unlike the filters: handlers are added and called on the event loop alone.
  return handlers_->add_event_handler(kind, std::move(handler));
}

platform::WebViewResult<void> GtkBrowserTab::go_back() { return from_native(native_.step_history(label_, false)); }
platform::WebViewResult<void> GtkBrowserTab::go_forward() { return from_native(native_.step_history(label_, true)); }

platform::WebViewResult<void> GtkBrowserTab::set_navigation_filter(platform::NavigationFilter allow) {
  std::lock_guard lock(filters_->mutex);
  // Takes effect from the next question on; setting an empty filter refuses again.
  filters_->navigation = std::move(allow);
  return {};
}

platform::WebViewResult<void> GtkBrowserTab::set_new_window_filter(platform::NewWindowFilter allow) {
  std::lock_guard lock(filters_->mutex);
  filters_->new_window = std::move(allow);
  return {};
}

platform::WebViewResult<void> GtkBrowserTab::set_download_filter(platform::NavigationFilter allow) {
  std::lock_guard lock(filters_->mutex);
  filters_->download = std::move(allow);
  return {};
}

platform::WebViewResult<void> GtkBrowserTab::load(std::string uri) { return from_native(native_.load(label_, uri)); }
platform::WebViewResult<void> GtkBrowserTab::reload() { return from_native(native_.reload(label_)); }

// A window with no address to give yields an empty string as a success, not an error.
platform::WebViewResult<std::string> GtkBrowserTab::source() { return native_.page_address(label_).value_or(""); }

platform::WebViewResult<void> GtkBrowserTab::execute_script(std::string script) {
  // The script's value and its failure are both discarded; evaluate_script is the way to learn
  // them.
  return from_native(native_.evaluate(label_, std::move(script), [](bool, std::string) {}));
}

platform::WebViewResult<void> GtkBrowserTab::evaluate_script(std::string script, platform::ScriptCompletion done) {
  return evaluate_in_window(native_, label_, std::move(script), std::move(done));
}

platform::WebViewResult<void> GtkBrowserTab::add_initialization_script(std::string script) {
  // User scripts run at document start, so a page already loaded does not get this one until it
  // loads again.
  return from_native(native_.add_user_script(label_, std::move(script)));
}

platform::WebViewResult<void> GtkBrowserTab::set_web_message_enabled(bool on) { return kept_off(on); }
platform::WebViewResult<void> GtkBrowserTab::set_host_objects_allowed(bool on) { return kept_off(on); }
platform::WebViewResult<void> GtkBrowserTab::set_zoom_control_enabled(bool on) { return kept_off(on); }
platform::WebViewResult<void> GtkBrowserTab::set_default_script_dialogs_enabled(bool on) { return kept_off(on); }
platform::WebViewResult<void> GtkBrowserTab::set_dev_tools_enabled(bool on) { return kept_off(on); }
// Unlike the settings above, even false fails, in line with offers_pinch_zoom_setting() returning
// false.
platform::WebViewResult<void> GtkBrowserTab::set_pinch_zoom_enabled(bool) {
  return std::unexpected(platform::WebViewError{platform::kWebViewNoInterface});
}

}  // namespace velmora::gtk_desktop
