// The web view hooks of the GTK desktop module: WebKit's policy decisions
// go through the window's filters, its load and address signals become the
// window's navigation events, and the application's switches reach the
// view's settings. GTK thread only.
#include "gtk_desktop/gtk_web_view_hooks_module.hpp"

#include "gtk_desktop/gtk_page_channel_module.hpp"
#include "gtk_desktop/gtk_web_contexts_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// A null error gives Other rather than NoFailure, so the caller's record still shows that the load
// failed.
NativeLoadFailure load_failure(const GError* error) {
  if (!error) return NativeLoadFailure::Other;
  // Cancellation is tested before the domains because G_IO_ERROR_CANCELLED belongs to G_IO_ERROR,
  // and the switch below would turn it into Other. The policy error is what WebKit reports for a
  // load stopped by a policy decision.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return NativeLoadFailure::Cancelled;
  }
  // Only the domain counts here, so a temporary resolver failure also reads as HostNotFound.
  if (error->domain == G_RESOLVER_ERROR) return NativeLoadFailure::HostNotFound;
  if (error->domain == G_TLS_ERROR) return NativeLoadFailure::Certificate;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT: return NativeLoadFailure::TimedOut;
      case G_IO_ERROR_CONNECTION_REFUSED: return NativeLoadFailure::CannotConnect;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return NativeLoadFailure::Unreachable;
      case G_IO_ERROR_CONNECTION_CLOSED: return NativeLoadFailure::Disconnected;
      default: break;
    }
  }
  return NativeLoadFailure::Other;
}

// WebKit returns null while the view has no address, and a std::string must not be built from
// null.
std::string view_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// Fills in only the kind and the address; callers add the navigation id, load failure or gesture
// flag where the event has one.
NativeWindowEvent page_event(NativeWindowEventKind kind, std::string address) {
  NativeWindowEvent event;
  event.kind = kind;
  event.detail = std::move(address);
  return event;
}

// A page asked for a new window: the application hears of it when the
// filter lets it through; the page engine never opens one itself.
void new_window_requested(WebViewHooks& hooks, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  // Tested ahead of the filter, which is therefore not even asked about such an address, and no
  // event is raised.
  if (hooks.outside_pages && is_native_page_uri(address)) return;
  // An unset filter lets the request through.
  if (hooks.new_window && !hooks.new_window(address, gesture)) return;
  NativeWindowEvent event = page_event(NativeWindowEventKind::NewWindowRequested, address);
  event.user_initiated = gesture;
  hooks.emit(event);
}

// TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& hooks = *static_cast<WebViewHooks*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Responses: WebKit shows what it can and downloads the rest, each
    // download asked of the window as it starts (gtk_downloads.cpp).
    return FALSE;
  }
  // The cast holds for both types that get this far, since each carries a navigation policy
  // decision; a response decision is of another class.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    new_window_requested(hooks, action);
    // Ignored whatever the filter answered: its answer decides only whether the application gets
    // the event.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  // An outside page never becomes one of the application's own.
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  // With no filter and outside_pages false, every address is allowed. With outside_pages true, a
  // native page address makes the first half false, and the filter is not called.
  const bool allowed = !(hooks.outside_pages && is_native_page_uri(address)) &&
                       (!hooks.navigation || hooks.navigation(address, gesture));
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: answered like any other new-window request, with no view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // The null returned below tells WebKit that no view was made for the request.
  new_window_requested(*static_cast<WebViewHooks*>(data), action);
  return nullptr;
}

// The started and finished events of one load carry the same id: the first load takes 1 and leaves
// next_navigation_id at 2. Redirects and commits raise nothing and keep the id.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
  auto& hooks = *static_cast<WebViewHooks*>(data);
  if (load == WEBKIT_LOAD_STARTED) {
    hooks.navigation_id = hooks.next_navigation_id++;
    // Cleared at each start, or a good load would be completed with the failure of the one before
    // it.
    hooks.failure = NativeLoadFailure::NoFailure;
    NativeWindowEvent event = page_event(NativeWindowEventKind::NavigationStarting, view_address(view));
    event.navigation_id = hooks.navigation_id;
    hooks.emit(event);
  } else if (load == WEBKIT_LOAD_FINISHED) {
    // The address is read afresh, so after a redirect it can differ from the one in the starting
    // event.
    NativeWindowEvent event = page_event(NativeWindowEventKind::NavigationCompleted, view_address(view));
    event.navigation_id = hooks.navigation_id;
    event.load_failure = hooks.failure;
    hooks.emit(event);
  }
}

// Always followed by the load's end (load-changed, finished).
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto& hooks = *static_cast<WebViewHooks*>(data);
  // The first cause recorded is kept: after on_tls_errors has stored Certificate, the general
  // failure that follows does not replace it. The result is only stored here; on_load_changed
  // sends it with the completed event.
  if (hooks.failure == NativeLoadFailure::NoFailure) hooks.failure = load_failure(error);
  return FALSE;
}

gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  static_cast<WebViewHooks*>(data)->failure = NativeLoadFailure::Certificate;
  return FALSE;  // the load fails
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  // WebKit also changes the address without a new load, for example when a script calls
  // history.pushState, so this event carries no navigation id.
  static_cast<WebViewHooks*>(data)->emit(page_event(NativeWindowEventKind::SourceChanged, view_address(view)));
}

// With the engine's script dialogs off, a page's dialog is answered at once
// as a dismissed one (a page may still leave).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // FALSE lets WebKit show its own dialog.
  if (static_cast<WebViewHooks*>(data)->script_dialogs) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // WebKit accepts a confirmed answer only for these two types. An alert needs none, and a prompt
  // left without text returns null to the page.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
  }
  return TRUE;
}

}  // namespace

// Each handler gets the address of `hooks`, so the object must neither move nor be destroyed
// before disconnect_web_view_hooks runs.
void connect_web_view_hooks(WebKitWebView* view, WebViewHooks& hooks) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &hooks);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &hooks);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &hooks);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &hooks);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &hooks);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &hooks);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &hooks);
}

void disconnect_web_view_hooks(WebKitWebView* view, WebViewHooks& hooks) {
  // Handlers are matched by their data pointer, so this must be the very object that was
  // connected; one call removes all of them.
  g_signal_handlers_disconnect_by_data(view, &hooks);
}

// Replaces the earlier filter of that kind; an empty one for navigations or new windows lets them
// all through again.
void set_request_filter(WebViewHooks& hooks, NativeRequestKind kind, NativeRequestFilter allow) {
  switch (kind) {
    case NativeRequestKind::Navigation: hooks.navigation = std::move(allow); break;
    case NativeRequestKind::NewWindow: hooks.new_window = std::move(allow); break;
    case NativeRequestKind::Download: hooks.download = std::move(allow); break;
  }
}

// Affects documents loaded from now on, not the one already showing. Scripts add up: the same text
// added twice runs twice in each frame.
void add_initialization_script(WebKitWebView* view, const std::string& script) {
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  // The content manager holds its own reference, so ours is dropped here.
  webkit_user_script_unref(user_script);
}

void set_web_setting(WebKitWebView* view, WebViewHooks& hooks, NativeWebSetting setting, bool on) {
  switch (setting) {
    case NativeWebSetting::PageMessages: {
      // Closed, what the page posts reaches nothing.
      set_page_channel(webkit_web_view_get_user_content_manager(view), hooks.outside_pages, on);
      break;
    }
    // Read as each dialog opens, so the change applies from the next one.
    case NativeWebSetting::ScriptDialogs: hooks.script_dialogs = on; break;
    case NativeWebSetting::DeveloperTools:
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), on);
      hooks.developer_tools_off = !on;
      // Turning the setting off does not by itself close an inspector that is already open.
      if (!on) webkit_web_inspector_close(webkit_web_view_get_inspector(view));
      break;
  }
}

}  // namespace velmora::gtk_desktop
