#pragma once
// The web view behind a window's page, as the code that tunes it and watches
// its rendering process sees it: a controller (zoom, the core web view), the
// core web view (settings, history, event handlers) and its settings. Each
// call answers like the platform's own interface: success, or an error code
// (a call that succeeds but hands back no object counts as failing with 0).
//
// Our windows are pages served by the web bridge, so no platform web view
// exists; StandInWebView is the in-process stand-in each window gets. It keeps
// what was set, delivers the events it is told to, and fails on demand.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// An error code of the web view's interface (an HRESULT).
struct WebViewError {
  std::uint32_t code = 0;
  bool operator==(const WebViewError&) const = default;
};

template <class T>
using WebViewResult = std::expected<T, WebViewError>;

// The codes the stand-in uses, with the system's messages for them.
inline constexpr std::uint32_t kWebViewUnspecifiedError = 0x80004005;  // E_FAIL
inline constexpr std::uint32_t kWebViewNoInterface = 0x80004002;       // E_NOINTERFACE
inline constexpr std::uint32_t kWebViewInvalidArgument = 0x80070057;   // E_INVALIDARG
inline constexpr std::uint32_t kWebViewInvalidState = 0x8007139F;      // HRESULT of ERROR_INVALID_STATE

// "<system message> (0xXXXXXXXX)", or "0xXXXXXXXX" when the system has no
// message for the code.
std::string web_view_error_text(WebViewError error);

// What the arguments of a "process failed" event can tell. `kind` is empty
// when reading it fails; reason and exit code exist only on runtimes that
// offer the extended arguments (`extended`), and each may fail on its own.
struct ProcessFailedArgs {
  std::optional<std::int32_t> kind;
  bool extended = false;
  std::optional<std::int32_t> reason;
  std::optional<std::int32_t> exit_code;
};

// Null when the event came without arguments.
using ProcessFailedHandler = std::function<void(const ProcessFailedArgs*)>;

// The navigation events a tab listens to.
enum class WebViewEventKind { NewWindowRequested, NavigationStarting, SourceChanged, NavigationCompleted };

struct WebViewEvent {
  WebViewEventKind kind = WebViewEventKind::NavigationStarting;
  std::string uri;
  std::uint64_t navigation_id = 0;  // NavigationStarting and NavigationCompleted
  bool success = true;              // NavigationCompleted only
  std::int32_t web_error_status = 0;  // NavigationCompleted that failed: the web error status
  bool user_initiated = false;        // NewWindowRequested only
};

using WebViewEventHandler = std::function<void(const WebViewEvent&)>;

// Whether the page may go to `uri` (navigation filter) or open a new window
// for it (new-window filter); a refused navigation leaves the page as it is.
using NavigationFilter = std::function<bool(const std::string& uri)>;
// Whether a page's request for a new window may open one; `user_initiated`
// says whether a user's gesture started it.
using NewWindowFilter = std::function<bool(const std::string& uri, bool user_initiated)>;
// Whether the page's script ran: its value as JSON text, or the failure's text.
using ScriptCompletion = std::function<void(std::expected<std::string, std::string> result)>;

// The page's web message channel as a script expression, null where the
// page has none: the desktop's web views give each page
// window.webkit.messageHandlers.velmora, and a web message is a string
// posted there.
inline constexpr std::string_view kWebMessageChannelScript = "(window.webkit?.messageHandlers?.velmora ?? null)";

class WebViewSettings {
 public:
  virtual ~WebViewSettings() = default;
  virtual WebViewResult<void> set_web_message_enabled(bool on) = 0;
  virtual WebViewResult<void> set_host_objects_allowed(bool on) = 0;
  virtual WebViewResult<void> set_zoom_control_enabled(bool on) = 0;
  virtual WebViewResult<void> set_default_script_dialogs_enabled(bool on) = 0;
  virtual WebViewResult<void> set_dev_tools_enabled(bool on) = 0;
  // Pinch zoom belongs to a later settings interface: false when the runtime
  // does not offer it (set_pinch_zoom_enabled then fails with kWebViewNoInterface).
  virtual bool offers_pinch_zoom_setting() const = 0;
  virtual WebViewResult<void> set_pinch_zoom_enabled(bool on) = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // A null pointer is the "no object" answer.
  virtual WebViewResult<std::shared_ptr<WebViewSettings>> settings() = 0;
  virtual WebViewResult<void> add_process_failed_handler(ProcessFailedHandler handler) = 0;
  virtual WebViewResult<void> add_event_handler(WebViewEventKind kind, WebViewEventHandler handler) = 0;
  virtual WebViewResult<void> go_back() = 0;
  virtual WebViewResult<void> go_forward() = 0;
  virtual WebViewResult<void> set_navigation_filter(NavigationFilter allow) = 0;
  virtual WebViewResult<void> set_new_window_filter(NewWindowFilter allow) = 0;
  // Whether a download the page starts may go on.
  virtual WebViewResult<void> set_download_filter(NavigationFilter allow) = 0;
  // Navigates the page to `uri` (through the navigation filter).
  virtual WebViewResult<void> load(std::string uri) = 0;
  virtual WebViewResult<void> reload() = 0;
  // The address the page shows.
  virtual WebViewResult<std::string> source() = 0;
  // Runs `script` in the page.
  virtual WebViewResult<void> execute_script(std::string script) = 0;
  // Runs `script` in the page's main frame, where the page's own scripts
  // cannot reach it; `done` hears its value once, later. When the page goes
  // first, `done` is dropped unheard.
  virtual WebViewResult<void> evaluate_script(std::string script, ScriptCompletion done) = 0;
  // Runs `script` first in every frame of every later document.
  virtual WebViewResult<void> add_initialization_script(std::string script) = 0;
};

class WebViewController {
 public:
  virtual ~WebViewController() = default;
  virtual WebViewResult<void> set_zoom_factor(double factor) = 0;
  // The web view's size inside its window (physical pixels) and whether it shows.
  virtual WebViewResult<void> set_bounds(std::int32_t width, std::int32_t height) = 0;
  virtual WebViewResult<void> set_visible(bool visible) = 0;
  // A null pointer is the "no object" answer.
  virtual WebViewResult<std::shared_ptr<WebView>> core_web_view() = 0;
};

// The stand-in: one object that is controller, web view and settings at once.
// Safe to use from any thread. Operation names for fail(): "set_zoom_factor",
// "core_web_view", "settings", "add_process_failed_handler",
// "add_event_handler", "go_back", "go_forward", "set_navigation_filter",
// "set_new_window_filter", "set_download_filter", "load", "reload", "source",
// "execute_script", "evaluate_script", "add_initialization_script", "set_bounds", "set_visible", and each
// setter's name ("set_web_message_enabled", ...). Scripts are kept, not run:
// there is no page engine behind the stand-in, and an evaluated script waits
// for the test's answer_script(). A navigation that the filter lets through
// is reported to the handlers as NavigationStarting, then a successful
// NavigationCompleted, each with a new navigation id.
class StandInWebView final : public WebViewController,
                             public WebView,
                             public WebViewSettings,
                             public std::enable_shared_from_this<StandInWebView> {
 public:
  struct Settings {
    double zoom_factor = 1.0;
    bool web_message_enabled = true;
    bool host_objects_allowed = true;
    bool zoom_control_enabled = true;
    bool pinch_zoom_enabled = true;
    bool default_script_dialogs_enabled = true;
    bool dev_tools_enabled = true;
    std::int32_t width = 0;  // set_bounds
    std::int32_t height = 0;
    bool visible = true;     // set_visible
  };

  static std::shared_ptr<StandInWebView> make();

  // --- for tests
  // From now on `operation` fails with `code`.
  void fail(std::string operation, std::uint32_t code);
  // From now on `operation` succeeds but hands back no object (core_web_view, settings).
  void answer_without_object(std::string operation);
  void set_offers_pinch_zoom_setting(bool offered);
  // Delivers a process failure to every handler, in the order they were added.
  void report_process_failed(const ProcessFailedArgs* args);
  void deliver(const WebViewEvent& event);
  // Pages as a user would visit them (through the navigation filter: false
  // when it refused); go_back/go_forward walk this history.
  bool navigate(std::string uri);
  // A page asks for a new window: true when the new-window filter lets it.
  bool request_new_window(const std::string& uri, bool user_initiated = true) const;
  // A page starts a download: true when the download filter lets it.
  bool request_download(const std::string& uri) const;
  std::vector<std::string> executed_scripts() const;
  // The page's answer to the oldest evaluate_script still waiting (its
  // script is among executed_scripts()); false when none waits.
  bool answer_script(std::expected<std::string, std::string> result);
  std::size_t scripts_waiting() const;
  std::vector<std::string> initialization_scripts() const;
  std::string current_uri() const;
  Settings current_settings() const;
  std::size_t process_failed_handler_count() const;
  std::size_t event_handler_count(WebViewEventKind kind) const;

  // --- WebViewController
  WebViewResult<void> set_zoom_factor(double factor) override;
  WebViewResult<void> set_bounds(std::int32_t width, std::int32_t height) override;
  WebViewResult<void> set_visible(bool visible) override;
  WebViewResult<std::shared_ptr<WebView>> core_web_view() override;
  // --- WebView
  WebViewResult<std::shared_ptr<WebViewSettings>> settings() override;
  WebViewResult<void> add_process_failed_handler(ProcessFailedHandler handler) override;
  WebViewResult<void> add_event_handler(WebViewEventKind kind, WebViewEventHandler handler) override;
  WebViewResult<void> go_back() override;
  WebViewResult<void> go_forward() override;
  WebViewResult<void> set_navigation_filter(NavigationFilter allow) override;
  WebViewResult<void> set_new_window_filter(NewWindowFilter allow) override;
  WebViewResult<void> set_download_filter(NavigationFilter allow) override;
  WebViewResult<void> load(std::string uri) override;
  WebViewResult<void> reload() override;
  WebViewResult<std::string> source() override;
  WebViewResult<void> execute_script(std::string script) override;
  WebViewResult<void> evaluate_script(std::string script, ScriptCompletion done) override;
  WebViewResult<void> add_initialization_script(std::string script) override;
  // --- WebViewSettings
  WebViewResult<void> set_web_message_enabled(bool on) override;
  WebViewResult<void> set_host_objects_allowed(bool on) override;
  WebViewResult<void> set_zoom_control_enabled(bool on) override;
  WebViewResult<void> set_default_script_dialogs_enabled(bool on) override;
  WebViewResult<void> set_dev_tools_enabled(bool on) override;
  bool offers_pinch_zoom_setting() const override;
  WebViewResult<void> set_pinch_zoom_enabled(bool on) override;

 private:
  StandInWebView() = default;
  // The injected answer for `operation`: an error, or nothing.
  std::optional<WebViewError> injected(std::string_view operation) const;
  bool without_object(std::string_view operation) const;
  WebViewResult<void> set(std::string_view operation, bool Settings::*field, bool on);

  mutable std::mutex mutex_;
  Settings settings_;
  bool offers_pinch_zoom_ = true;
  std::map<std::string, std::uint32_t, std::less<>> failures_;
  std::vector<std::string> without_object_;
  std::vector<ProcessFailedHandler> process_failed_handlers_;
  std::multimap<WebViewEventKind, WebViewEventHandler> event_handlers_;
  std::vector<std::string> history_;
  std::size_t position_ = 0;
  NavigationFilter navigation_filter_;
  NewWindowFilter new_window_filter_;
  NavigationFilter download_filter_;
  std::uint64_t next_navigation_id_ = 1;
  std::vector<std::string> scripts_;
  std::deque<ScriptCompletion> waiting_scripts_;
  std::vector<std::string> initialization_scripts_;
};

}  // namespace velmora::platform
