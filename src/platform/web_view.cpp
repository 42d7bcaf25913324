/*
 * Plays the part of a web view inside the process: it records settings, scripts and handlers,
 * keeps a visit history and reports navigations to the registered handlers. One mutex guards all
 * mutable state. An interface call asks injected() for a planned failure before it changes
 * anything, so a failed call leaves the state as it was. Filters, handlers and script completions
 * are copied or moved out and called with the lock released, since the mutex is not recursive and
 * they may call back in. A navigation passes the filter, reports its start, changes the history
 * and then reports completion.
 */
#include "platform/web_view.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora::platform {
namespace {

// The messages the system gives for the codes a web view answers with.
std::string_view system_message(std::uint32_t code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case kWebViewUnspecifiedError: return "Unspecified error";
    case kWebViewNoInterface: return "No such interface supported";
    case kWebViewInvalidArgument: return "The parameter is incorrect.";
    case kWebViewInvalidState: return "The group or resource is not in the correct state to perform the requested operation.";
    // The empty view tells web_view_error_text to print the bare code.
    default: return {};
  }
}

}  // namespace

std::string web_view_error_text(WebViewError error) {
  // "0x", eight digits and the terminator take 11 bytes, so 16 suffice for every 32-bit code.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", error.code);
  const std::string_view message = system_message(error.code);
  if (message.empty()) return code;
  // For example 0x80004005 gives "Unspecified error (0x80004005)".
  return std::string(message) + " (" + code + ")";
}

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because core_web_view() and settings() call shared_from_this().
std::shared_ptr<StandInWebView> StandInWebView::make() { return std::shared_ptr<StandInWebView>(new StandInWebView()); }

void StandInWebView::fail(std::string operation, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  // A second call for the same operation replaces its code. The name is not checked, so one that
  // no method asks about has no effect.
  failures_[std::move(operation)] = code;
}

void StandInWebView::answer_without_object(std::string operation) {
  std::lock_guard lock(mutex_);
  without_object_.push_back(std::move(operation));
}

void StandInWebView::set_offers_pinch_zoom_setting(bool offered) {
  std::lock_guard lock(mutex_);
  offers_pinch_zoom_ = offered;
}

void StandInWebView::report_process_failed(const ProcessFailedArgs* args) {
  std::vector<ProcessFailedHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    // Working on a copy also means that a handler added during delivery first hears the next
    // report.
    handlers = process_failed_handlers_;
  }
  // Handlers run without the lock: they may call back into the web view.
  for (auto& handler : handlers) handler(args);
}

void StandInWebView::deliver(const WebViewEvent& event) {
  std::vector<WebViewEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    // A multimap keeps equal keys in insertion order, so the handlers of one kind run in the order
    // they were added.
    auto [first, last] = event_handlers_.equal_range(event.kind);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  for (auto& handler : handlers) handler(event);
}

bool StandInWebView::navigate(std::string uri) {
  NavigationFilter filter;
  {
    std::lock_guard lock(mutex_);
    filter = navigation_filter_;
  }
  // With no filter set, every address passes. A refusal comes before an id is taken, so it raises
  // no event, leaves the history alone and uses up no number.
  if (filter && !filter(uri)) return false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_navigation_id_++;
  }
  // The history has not changed yet: a handler that asks for current_uri() here still gets the
  // previous address, and the new one at NavigationCompleted.
  deliver(WebViewEvent{.kind = WebViewEventKind::NavigationStarting, .uri = uri, .navigation_id = id});
  {
    std::lock_guard lock(mutex_);
    // Visiting a page drops those ahead of the current one: with A, B, C and position 0, going to
    // D leaves A, D and position 1. An empty history is skipped because resize(1) would add a
    // blank entry.
    if (!history_.empty()) history_.resize(position_ + 1);
    history_.push_back(uri);
    position_ = history_.size() - 1;
  }
  deliver(WebViewEvent{.kind = WebViewEventKind::NavigationCompleted, .uri = uri, .navigation_id = id});
  return true;
}

bool StandInWebView::request_download(const std::string& uri) const {
  NavigationFilter filter;
  {
    std::lock_guard lock(mutex_);
    filter = download_filter_;
  }
  return !filter || filter(uri);
}

bool StandInWebView::request_new_window(const std::string& uri, bool user_initiated) const {
  NewWindowFilter filter;
  {
    std::lock_guard lock(mutex_);
    filter = new_window_filter_;
  }
  // This only returns the filter's verdict; no NewWindowRequested event is delivered.
  return !filter || filter(uri, user_initiated);
}

std::vector<std::string> StandInWebView::executed_scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

WebViewResult<void> StandInWebView::set_navigation_filter(NavigationFilter allow) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("set_navigation_filter")) return std::unexpected(*error);
  // Replaces any earlier filter; an empty function lifts the restriction.
  navigation_filter_ = std::move(allow);
  return {};
}

WebViewResult<void> StandInWebView::set_new_window_filter(NewWindowFilter allow) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("set_new_window_filter")) return std::unexpected(*error);
  new_window_filter_ = std::move(allow);
  return {};
}

WebViewResult<void> StandInWebView::set_download_filter(NavigationFilter allow) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("set_download_filter")) return std::unexpected(*error);
  download_filter_ = std::move(allow);
  return {};
}

WebViewResult<void> StandInWebView::reload() {
  std::lock_guard lock(mutex_);
  if (auto error = injected("reload")) return std::unexpected(*error);
  // Nothing is loaded again: the history stays as it is and no navigation event is raised.
  return {};
}

WebViewResult<std::string> StandInWebView::source() {
  std::lock_guard lock(mutex_);
  if (auto error = injected("source")) return std::unexpected(*error);
  // position_ is a valid index only while history_ has entries, hence the test for empty first.
  return history_.empty() ? std::string() : history_[position_];
}

WebViewResult<void> StandInWebView::set_bounds(std::int32_t width, std::int32_t height) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("set_bounds")) return std::unexpected(*error);
  settings_.width = width;
  settings_.height = height;
  return {};
}

WebViewResult<void> StandInWebView::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("set_visible")) return std::unexpected(*error);
  settings_.visible = visible;
  return {};
}

WebViewResult<void> StandInWebView::load(std::string uri) {
  {
    std::lock_guard lock(mutex_);
    // The lock must end with this block, because navigate() takes the same mutex and would
    // deadlock otherwise.
    if (auto error = injected("load")) return std::unexpected(*error);
  }
  (void)navigate(std::move(uri));
  // A navigation refused by the filter still counts as success here; the caller can tell only from
  // the address, which stays the same.
  return {};
}

WebViewResult<void> StandInWebView::execute_script(std::string script) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("execute_script")) return std::unexpected(*error);
  scripts_.push_back(std::move(script));
  return {};
}

WebViewResult<void> StandInWebView::evaluate_script(std::string script, ScriptCompletion done) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("evaluate_script")) return std::unexpected(*error);
  scripts_.push_back(std::move(script));
  // Completions queue in call order, so the next answer goes to the oldest. An empty one is queued
  // as well and uses up an answer of its own.
  waiting_scripts_.push_back(std::move(done));
  return {};
}

bool StandInWebView::answer_script(std::expected<std::string, std::string> result) {
  ScriptCompletion done;
  {
    std::lock_guard lock(mutex_);
    if (waiting_scripts_.empty()) return false;
    done = std::move(waiting_scripts_.front());
    waiting_scripts_.pop_front();
  }
  // The completion has already left the queue, so it runs at most once and may itself call
  // evaluate_script().
  if (done) done(std::move(result));
  return true;
}

std::size_t StandInWebView::scripts_waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_scripts_.size();
}

WebViewResult<void> StandInWebView::add_initialization_script(std::string script) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("add_initialization_script")) return std::unexpected(*error);
  initialization_scripts_.push_back(std::move(script));
  return {};
}

std::vector<std::string> StandInWebView::initialization_scripts() const {
  std::lock_guard lock(mutex_);
  return initialization_scripts_;
}

std::string StandInWebView::current_uri() const {
  std::lock_guard lock(mutex_);
  return history_.empty() ? std::string() : history_[position_];
}

StandInWebView::Settings StandInWebView::current_settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::size_t StandInWebView::process_failed_handler_count() const {
  std::lock_guard lock(mutex_);
  return process_failed_handlers_.size();
}

std::size_t StandInWebView::event_handler_count(WebViewEventKind kind) const {
  std::lock_guard lock(mutex_);
  return event_handlers_.count(kind);
}

// The caller must hold mutex_, since this reads failures_ without locking. An operation set to
// fail with code 0 still returns an error, not nullopt.
std::optional<WebViewError> StandInWebView::injected(std::string_view operation) const {
  if (auto found = failures_.find(operation); found != failures_.end()) return WebViewError{found->second};
  return std::nullopt;
}

// Needs mutex_ held by the caller, like injected().
bool StandInWebView::without_object(std::string_view operation) const {
  return std::ranges::find(without_object_, operation) != without_object_.end();
}

WebViewResult<void> StandInWebView::set_zoom_factor(double factor) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("set_zoom_factor")) return std::unexpected(*error);
  // The negated comparison refuses NaN along with zero and negative factors; `factor <= 0` would
  // let NaN through.
  if (!(factor > 0)) return std::unexpected(WebViewError{kWebViewInvalidArgument});
  settings_.zoom_factor = factor;
  return {};
}

WebViewResult<std::shared_ptr<WebView>> StandInWebView::core_web_view() {
  std::lock_guard lock(mutex_);
  if (auto error = injected("core_web_view")) return std::unexpected(*error);
  // A null pointer inside a successful result, so callers must check both the result and the
  // pointer. An injected error takes precedence.
  if (without_object("core_web_view")) return std::shared_ptr<WebView>();
  return std::shared_ptr<WebView>(shared_from_this(), static_cast<WebView*>(this));
}

WebViewResult<std::shared_ptr<WebViewSettings>> StandInWebView::settings() {
  std::lock_guard lock(mutex_);
  if (auto error = injected("settings")) return std::unexpected(*error);
  if (without_object("settings")) return std::shared_ptr<WebViewSettings>();
  return std::shared_ptr<WebViewSettings>(shared_from_this(), static_cast<WebViewSettings*>(this));
}

WebViewResult<void> StandInWebView::add_process_failed_handler(ProcessFailedHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("add_process_failed_handler")) return std::unexpected(*error);
  // An empty std::function is refused now because calling it during delivery would throw
  // std::bad_function_call.
  if (!handler) return std::unexpected(WebViewError{kWebViewInvalidArgument});
  process_failed_handlers_.push_back(std::move(handler));
  return {};
}

WebViewResult<void> StandInWebView::add_event_handler(WebViewEventKind kind, WebViewEventHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto error = injected("add_event_handler")) return std::unexpected(*error);
  if (!handler) return std::unexpected(WebViewError{kWebViewInvalidArgument});
  event_handlers_.emplace(kind, std::move(handler));
  return {};
}

WebViewResult<void> StandInWebView::go_back() {
  std::lock_guard lock(mutex_);
  if (auto error = injected("go_back")) return std::unexpected(*error);
  // Position 0 means either the oldest page or no page at all. A successful step moves only the
  // position, with no filter call and no event.
  if (position_ == 0) return std::unexpected(WebViewError{kWebViewInvalidState});
  --position_;
  return {};
}

WebViewResult<void> StandInWebView::go_forward() {
  std::lock_guard lock(mutex_);
  if (auto error = injected("go_forward")) return std::unexpected(*error);
  // Adding to the position avoids history_.size() - 1, which would wrap around for an empty
  // history. With three pages, position 1 may move to 2, and position 2 fails.
  if (position_ + 1 >= history_.size()) return std::unexpected(WebViewError{kWebViewInvalidState});
  ++position_;
  return {};
}

// Shared body of the on/off setters: `field` picks the member of settings_ to write, and
// `operation` is the name fail() must have been given. It locks mutex_ itself, so callers must not
// hold it.
WebViewResult<void> StandInWebView::set(std::string_view operation, bool Settings::*field, bool on) {
  std::lock_guard lock(mutex_);
  if (auto error = injected(operation)) return std::unexpected(*error);
  settings_.*field = on;
  return {};
}

WebViewResult<void> StandInWebView::set_web_message_enabled(bool on) {
  return set("set_web_message_enabled", &Settings::web_message_enabled, on);
}

WebViewResult<void> StandInWebView::set_host_objects_allowed(bool on) {
  return set("set_host_objects_allowed", &Settings::host_objects_allowed, on);
}

WebViewResult<void> StandInWebView::set_zoom_control_enabled(bool on) {
  return set("set_zoom_control_enabled", &Settings::zoom_control_enabled, on);
}

WebViewResult<void> StandInWebView::set_default_script_dialogs_enabled(bool on) {
  return set("set_default_script_dialogs_enabled", &Settings::default_script_dialogs_enabled, on);
}

WebViewResult<void> StandInWebView::set_dev_tools_enabled(bool on) {
  return set("set_dev_tools_enabled", &Settings::dev_tools_enabled, on);
}

bool StandInWebView::offers_pinch_zoom_setting() const {
  std::lock_guard lock(mutex_);
  return offers_pinch_zoom_;
}

WebViewResult<void> StandInWebView::set_pinch_zoom_enabled(bool on) {
  {
    std::lock_guard lock(mutex_);
    // This answer comes before any failure injected for the operation. The block releases the lock
    // before set() takes it again.
    if (!offers_pinch_zoom_) return std::unexpected(WebViewError{kWebViewNoInterface});
  }
  return set("set_pinch_zoom_enabled", &Settings::pinch_zoom_enabled, on);
}

}  // namespace velmora::platform
