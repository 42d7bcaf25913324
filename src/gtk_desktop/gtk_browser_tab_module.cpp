// A browser tab's web view in the GTK module: outside web pages in a WebKit
// web view that shares nothing with the application's own pages. Its web
// context (one per data folder) has no application scheme, its user content
// manager no message channel, and its settings keep developer tools, script
// dialogs and file access from file pages off. Navigation, new windows and
// downloads are decided by the tab's filters; loads are reported to the tab
// as WebKit reports them, and a load to a port WebKit refuses as a failure,
// whether the front end asked for it or the tab's page went there itself (a
// link clicked, a script's navigation: gtk_tab_link_clicks_module.hpp).
#include "gtk_desktop/gtk_browser_tab_module.hpp"

#include "gtk_desktop/gtk_tab_link_clicks_module.hpp"
#include "gtk_desktop/gtk_web_contexts_module.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/owner_thread.hpp"

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kTabStateKey = "velmora-browser-tab";
// The script world of the application's own scripts in a tab's page.
constexpr const char* kScriptWorld = "velmora";

// Web error statuses of the web-view interface (platform::WebViewEvent).
constexpr std::int32_t kStatusUnknown = 0;
constexpr std::int32_t kStatusCertificateInvalid = 5;
constexpr std::int32_t kStatusServerUnreachable = 6;
constexpr std::int32_t kStatusTimeout = 7;
constexpr std::int32_t kStatusConnectionReset = 10;
constexpr std::int32_t kStatusCannotConnect = 12;
constexpr std::int32_t kStatusHostNameNotResolved = 13;
constexpr std::int32_t kStatusOperationCanceled = 14;

// The pop-up windows a tab and the pop-ups it opened have open at once, at
// most: a sign-in or a link opened in a window of its own takes one, a
// page that opens windows in a loop has the rest refused.
constexpr std::size_t kMostTabPopups = 3;

// The pause after a report a page can cause without end (an in-page
// address change, its own navigation to a refused port), in milliseconds.
constexpr guint kReportPauseMs = 100;

// Reports of one kind a page can cause without end, told at most once every
// kReportPauseMs: the first at once, then the last one offered during a
// pause as it ends. A page that changes its fragment hundreds of times a
// frame costs the program a report a pause. GTK thread only.
class PacedReports {
 public:
  PacedReports() = default;
  PacedReports(const PacedReports&) = delete;
  PacedReports& operator=(const PacedReports&) = delete;
  ~PacedReports() {
    if (pause_ != 0) g_source_remove(pause_);
  }

  void offer(std::function<void()> tell) {
    if (pause_ != 0) {
      waiting_ = std::move(tell);
      return;
    }
    tell();
    pause_ = g_timeout_add(kReportPauseMs, on_pause_ended, this);
  }
  // The report waiting for the pause's end is not told.
  void drop_waiting() { waiting_ = nullptr; }

 private:
  static gboolean on_pause_ended(gpointer data) {
    auto& paced = *static_cast<PacedReports*>(data);
    paced.pause_ = 0;
    if (auto tell = std::exchange(paced.waiting_, nullptr)) paced.offer(std::move(tell));
    return G_SOURCE_REMOVE;
  }

  guint pause_ = 0;
  std::function<void()> waiting_;
};

// What a tab's web view (or a pop-up it opened) keeps, freed with the view.
// Made on the GTK thread, which alone touches it: state_of() checks.
struct TabState {
  TabState() = default;
  TabState(const TabState&) = delete;
  TabState& operator=(const TabState&) = delete;
  // A pop-up's view gives its place back as it goes.
  ~TabState() {
    if (is_popup) --*popups;
  }

  core::OwnerThread owner;
  NativeBrowserTab tab;
  // The pop-ups open now of the tab this view belongs to, shared by the tab
  // and all its pop-ups (they share its page process); a pop-up's state
  // holds the count, so it outlives the tab's view.
  std::shared_ptr<std::size_t> popups = std::make_shared<std::size_t>(0);
  bool is_popup = false;
  std::uint64_t load = 0;
  // Whether the current load's start was reported: WebKit may still show the
  // previous address when a load starts and give the new one a moment later.
  bool start_reported = true;
  // Whether a load of WebKit's started and has not committed yet: the page
  // shown is still the one before it.
  bool provisional = false;
  std::string shown;  // the address of the page as the last load left it
  bool failed = false;
  // The address the current load failed to reach: WebKit may never show it
  // (a first load that fails before it commits leaves the blank page shown).
  std::string failing;
  bool certificate_failed = false;
  std::int32_t status = kStatusUnknown;
  PacedReports in_page;   // the address changes a page makes in place
  PacedReports refused;   // the refused loads of its own navigations
  // The initialization scripts of the tab's page, which its pop-ups' pages
  // run too.
  std::vector<std::string> user_scripts;
};

TabState* state_of(WebKitWebView* view) {
  auto* state = static_cast<TabState*>(g_object_get_data(G_OBJECT(view), kTabStateKey));
  if (state) state->owner.check("TabState", "state_of");
  return state;
}

std::int32_t web_error_status(const GError* error) {
  if (!error) return kStatusUnknown;
  if (error->domain == G_RESOLVER_ERROR) return kStatusHostNameNotResolved;
  if (error->domain == G_TLS_ERROR) return kStatusCertificateInvalid;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return kStatusOperationCanceled;
  }
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return kStatusOperationCanceled;
  }
  if (error->domain != G_IO_ERROR) return kStatusUnknown;
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED: return kStatusCannotConnect;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE: return kStatusServerUnreachable;
    case G_IO_ERROR_HOST_NOT_FOUND: return kStatusHostNameNotResolved;
    case G_IO_ERROR_TIMED_OUT: return kStatusTimeout;
    case G_IO_ERROR_CONNECTION_CLOSED: return kStatusConnectionReset;
    case G_IO_ERROR_CANCELLED: return kStatusOperationCanceled;
    default: return kStatusUnknown;
  }
}

void report(TabState& state, NativeTabNavigation navigation) {
  if (state.tab.navigation) state.tab.navigation(navigation);
}

std::string shown_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void report_start(TabState& state, const std::string& uri) {
  if (state.start_reported) return;
  state.start_reported = true;
  report(state, {NativeTabNavigationKind::Started, state.load, uri, true, 0});
}

// A load's start is reported with the address it goes to: at once when the
// view already shows it, else when the view's address changes to it, at the
// latest when the load commits or ends (a failed one: with the address it
// failed to reach).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  TabState* state = state_of(view);
  if (!state) return;
  const std::string uri = shown_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // An in-page change or a refused navigation still waiting is the
      // page's that goes.
      state->in_page.drop_waiting();
      state->refused.drop_waiting();
      state->provisional = true;
      state->failed = false;
      state->failing.clear();
      state->certificate_failed = false;
      state->status = kStatusUnknown;
      ++state->load;
      state->start_reported = false;
      if (!uri.empty() && uri != state->shown) report_start(*state, uri);
      break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED:
      state->provisional = false;
      report_start(*state, uri);
      state->shown = uri;
      break;
    case WEBKIT_LOAD_FINISHED:
      state->provisional = false;
      report_start(*state, state->failing.empty() ? uri : state->failing);
      state->shown = uri;
      report(*state, {NativeTabNavigationKind::Finished, state->load, uri, !state->failed, state->status});
      break;
  }
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  if (TabState* state = state_of(view)) state->certificate_failed = true;
  return FALSE;  // load-failed follows
}

// WebKit's finish of the load follows. Handled: the tab shows no error page
// of WebKit's (the front end tells the user), and the failed address never
// becomes the tab's page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) {
  if (TabState* state = state_of(view)) {
    state->failed = true;
    state->failing = failing_uri ? failing_uri : "";
    state->status = state->certificate_failed ? kStatusCertificateInvalid : web_error_status(error);
  }
  return TRUE;
}

// In-page address changes (history pushes, fragments), paced: the address
// told is the page's as the report goes; during a load, the address the
// load goes to.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  TabState* state = state_of(view);
  if (!state) return;
  const std::string uri = shown_uri(view);
  if (webkit_web_view_is_loading(view)) return report_start(*state, uri);
  state->shown = uri;
  state->in_page.offer([state] { report(*state, {NativeTabNavigationKind::UriChanged, 0, state->shown, true, 0}); });
}

// A load on a blocked port, which WebKit never reports: started and failed
// at once under a number of its own, as a newer load; a load of WebKit's
// still going on ends under that number too, which the tab no longer waits
// for.
void report_blocked_load(TabState& state, const std::string& uri) {
  ++state.load;
  state.start_reported = true;
  report(state, {NativeTabNavigationKind::Started, state.load, uri, true, 0});
  report(state, {NativeTabNavigationKind::Finished, state.load, uri, false, kStatusUnknown});
}

// A navigation of the tab's page itself (gtk_tab_link_clicks_module.hpp),
// which WebKit drops without a word where its port is refused: the tab
// hears of a failed load, paced as in-page changes are. The port is judged
// here, from the address alone. While a load of WebKit's has not
// committed, the page's navigation changed nothing (that load goes on) and
// is not told.
void offer_refused(TabState* state, std::optional<std::string> uri) {
  if (!state || !uri || state->provisional || !state->tab.port_blocked || !state->tab.port_blocked(*uri)) return;
  state->refused.offer([state, uri = std::move(*uri)] { report_blocked_load(*state, uri); });
}

// A link the tab's page had clicked, which its top frame follows itself
// (data: the tab's view).
void on_link_clicked(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  offer_refused(state_of(WEBKIT_WEB_VIEW(data)), clicked_link(message));
}

// A message of the view's page process: of its extension, a load WebKit
// refused. Nothing else is taken (nor answered) from the page process. The
// extension tells a refusal once it looked at the page, which may be after
// WebKit reported the failure of the tab's own load there (a site's
// redirect there): the address that load failed to reach is that load's,
// not told again.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  TabState* state = state_of(view);
  std::optional<std::string> uri = refused_load(message);
  if (state && uri && *uri == state->failing) return TRUE;
  offer_refused(state, std::move(uri));
  return TRUE;
}

void add_user_script_to(WebKitUserContentManager* content, const std::string& script) {
  WebKitUserScript* user = webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld,
                                                            nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  TabState* state = state_of(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = request_uri(action);
    if (state && state->tab.allow_navigation && state->tab.allow_navigation(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    // WebKit would download what it cannot show; a tab downloads nothing.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // new-window actions: "create" decides
}

// The page's answer of confirm() is no and of prompt() null; leaving a page
// that asks before unloading is allowed.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  TabState* state = view ? state_of(view) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!state || !state->tab.allow_download || !state->tab.allow_download(uri ? uri : "")) {
    webkit_download_cancel(download);
  }
}

// The tabs' web contexts, one per data folder, each with the views (tabs
// and their pop-ups) that use it. A context goes with its last view: WebKit
// then ends its network process and gives back the threads and
// descriptors it held for it. Touched on the GTK thread alone.
struct TabContext {
  WebKitWebContext* context = nullptr;
  std::size_t views = 0;
};

std::map<std::string, TabContext>& tab_contexts() {
  static std::map<std::string, TabContext> contexts;
  static const core::OwnerThread owner;
  owner.check("browser tab contexts", "tab_contexts");
  return contexts;
}

WebKitWebContext* context_for(const std::string& folder) {
  TabContext& held = tab_contexts()[folder];
  if (!held.context) {
    held.context = new_web_context_in(folder, kOutsidePageMemoryMiB);
    load_tab_page_extension(held.context);
    g_signal_connect(held.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  }
  return held.context;
}

// Once a view of the context of `folder` is gone (data: that folder).
void on_context_view_gone(gpointer data, GObject*) {
  std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
  auto& contexts = tab_contexts();
  const auto held = contexts.find(*folder);
  if (held == contexts.end() || --held->second.views > 0) return;
  g_object_unref(held->second.context);
  contexts.erase(held);
}

// `view` (made on the context of `folder`) holds that context until it is
// gone.
void hold_context(WebKitWebView* view, const std::string& folder) {
  ++tab_contexts()[folder].views;
  g_object_weak_ref(G_OBJECT(view), on_context_view_gone, new std::string(folder));
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer);

// The view's filters and reports; `tab` goes with the view. A pop-up's
// view (`opener` set) counts among its tab's pop-ups while it lives.
void wire(WebKitWebView* view, NativeBrowserTab tab, TabState* opener = nullptr) {
  hold_context(view, tab.data_folder);
  auto* state = new TabState();
  state->tab = std::move(tab);
  if (opener) {
    state->popups = opener->popups;
    state->is_popup = true;
    ++*state->popups;
    state->user_scripts = opener->user_scripts;
  }
  g_object_set_data_full(G_OBJECT(view), kTabStateKey, state,
                         [](gpointer data) { delete static_cast<TabState*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

void on_popup_ready(WebKitWebView* popup, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  g_signal_connect_swapped(popup, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
}

// A pop-up the tab's rule lets open shows in a plain window of its own, with
// the tab's settings, filters and initialization scripts, while the tab has
// fewer than kMostTabPopups open; it reports no navigation. Its content
// manager is its own: the tab's hears the tab's clicked links alone.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  TabState* state = state_of(view);
  if (!state || *state->popups >= kMostTabPopups || !state->tab.allow_new_window ||
      !state->tab.allow_new_window(request_uri(action), webkit_navigation_action_is_user_gesture(action))) {
    return nullptr;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& script : state->user_scripts) add_user_script_to(content, script);
  auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
                                             content, "settings", webkit_web_view_get_settings(view), nullptr));
  g_object_unref(content);
  NativeBrowserTab filters = state->tab;
  filters.navigation = nullptr;
  wire(popup, std::move(filters), state);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_popup_ready), nullptr);
  return GTK_WIDGET(popup);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NativeScriptDone> done(static_cast<NativeScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string text = error && error->message ? error->message : "the script did not run";
    g_clear_error(&error);
    (*done)(false, std::move(text));
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  g_object_unref(value);
  (*done)(true, std::move(text));
}

}  // namespace

WebKitWebView* make_browser_tab_view(NativeBrowserTab tab) {
  WebKitWebContext* context = context_for(tab.data_folder);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The front end places a tab: its page's request for the whole screen
  // is refused (the page hears that it failed), and its pop-ups', which
  // share these settings.
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  add_link_click_listener(content);
  g_signal_connect_object(content, link_click_signal(), G_CALLBACK(on_link_clicked), view, G_CONNECT_DEFAULT);
  g_object_unref(content);
  wire(view, std::move(tab));
  return view;
}

// A load on a blocked port: WebKit, given it, shows a blank page or nothing
// and reports no failure (a redirect there it does report as the failure of
// its load; a page's own navigation there it drops before anything is
// asked, and the page stays: that is heard in the page process). It is
// reported as a blocked load.
void load_in_view(WebKitWebView* view, const std::string& uri) {
  TabState* state = state_of(view);
  if (!state || !state->tab.port_blocked || !state->tab.port_blocked(uri)) {
    webkit_web_view_load_uri(view, uri.c_str());
    return;
  }
  report_blocked_load(*state, uri);
}

void end_browser_tab_page_process(WebKitWebView* view) {
  TabState* state = state_of(view);
  if (!state || *state->popups != 0) return;
  // The closed tab hears nothing more of its page, its end included.
  state->tab.navigation = nullptr;
  webkit_web_view_terminate_web_process(view);
}

void browser_tab_evaluate(WebKitWebView* view, std::string script, NativeScriptDone done) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kScriptWorld, nullptr,
                                      nullptr, on_evaluated, new NativeScriptDone(std::move(done)));
}

void browser_tab_add_user_script(WebKitWebView* view, const std::string& script) {
  add_user_script_to(webkit_web_view_get_user_content_manager(view), script);
  // Pop-ups opened later run it too.
  if (TabState* state = state_of(view)) state->user_scripts.push_back(script);
}

}  // namespace velmora::gtk_desktop
