/*
 * Turns one tab's web-view events into the payloads the front end receives, and decides which
 * pop-ups may open. The three page handlers share one TabContext: a start records the pending
 * navigation and clears committed, and the completion with the same id takes the pending entry and
 * sets committed from the outcome. Source changes are reported only while committed is true, so
 * address changes between a start and its completion stay silent. The pop-up decision keeps no
 * state and looks only at the address and at whether the user asked for it.
 */
#include "workbench/tab_navigation.hpp"

#include "core/json/json.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "workbench/browser_url.hpp"
#include "workbench/workbench_address.hpp"

namespace velmora::workbench {
namespace {

// One per tab, touched only from the tab's web-view handlers, which run with
// the event loop's role (a window system hands its page's reports to the
// loop); navigation_state checks it.
struct TabNavigationState {
  // Keeps the address the navigation started with, which the completion reports when the page's
  // own address is gone or not allowed.
  struct Pending {
    std::uint64_t navigation_id = 0;
    core::Url url;
  };
  bool committed = false;
  std::optional<Pending> pending;
};

struct TabContext {
  shell::AppHandle app;
  std::string tab_id;
  std::weak_ptr<platform::WebView> web_view;
  TabNavigationState state;
};

// Handlers reach the state through here rather than through tab.state, so that the loop-role check
// runs first.
TabNavigationState& navigation_state(TabContext& tab, std::string_view entry) {
  tab.app.runtime().loop().check_loop_role("TabNavigationState", entry);
  return tab.state;
}

void emit_browser_navigation(const TabContext& tab, const std::string& url, bool loading, bool committed,
                             const std::optional<std::string>& error) {
  core::Json payload = core::Json::object();
  payload["tab"] = tab.tab_id;
  payload["url"] = url;
  payload["loading"] = loading;
  payload["committed"] = committed;
  // Written as null rather than left out, so the payload has the same five keys each time.
  payload["error"] = error ? core::Json(*error) : core::Json(nullptr);
  (void)tab.app.emit(kNavigationEvent, std::move(payload));
}

std::optional<core::Url> tab_page_url(const TabContext& tab) {
  auto web_view = tab.web_view.lock();
  if (!web_view) return std::nullopt;
  return current_page_url(*web_view);
}

void on_navigation_starting(TabContext& tab, const platform::WebViewEvent& event) {
  auto url = core::parse_url(event.uri);
  auto& state = navigation_state(tab, "navigation_starting");
  // A refused address leaves committed and pending untouched, so an earlier navigation can still
  // complete.
  if (!url || !is_allowed_browser_url(*url)) return;
  state.committed = false;
  emit_browser_navigation(tab, url->href(), true, false, std::nullopt);
  // A second start overwrites the entry, which makes the first one's completion stale. The url is
  // moved only here, after href() has been read.
  state.pending = TabNavigationState::Pending{event.navigation_id, std::move(*url)};
}

void on_source_changed(TabContext& tab) {
  if (!navigation_state(tab, "source_changed").committed) return;
  auto page = tab_page_url(tab);
  if (!page) return;
  emit_browser_navigation(tab, page->href(), false, is_allowed_browser_url(*page), std::nullopt);
}

void on_navigation_completed(TabContext& tab, const platform::WebViewEvent& event) {
  auto& state = navigation_state(tab, "navigation_completed");
  // Drops completions that are not the recorded one: with id 8 pending, a completion for 7 changes
  // nothing and emits nothing.
  if (!state.pending || state.pending->navigation_id != event.navigation_id) return;
  auto pending = std::move(*state.pending);
  state.pending.reset();
  std::optional<std::string> status_message;
  if (!event.success) status_message = web_error_message(event.web_error_status);
  auto page = tab_page_url(tab);
  // Success alone is not enough: the view must still exist and the address it ended on must be
  // allowed, which may differ from the one it started with.
  state.committed = event.success && page && is_allowed_browser_url(*page);
  if (state.committed) {
    if (auto controller = tab.app.desktop().webview("workbench-browser-" + tab.tab_id)) {
      (void)controller->set_zoom_factor(1.0);
    }
  }
  const bool page_allowed = page && is_allowed_browser_url(*page);
  const std::string url = page_allowed ? page->href() : pending.url.href();
  std::optional<std::string> error;
  // The general text covers a cancelled load (status 14 has no message) and a successful load that
  // ended on a page that is gone or not allowed.
  if (!state.committed) error = status_message ? *status_message : std::string(kNavigationUnfinishedText);
  emit_browser_navigation(tab, url, false, state.committed, error);
}

}  // namespace

std::optional<std::string> web_error_message(std::int32_t status) {
  switch (status) {
    case 1:
    case 2:
    case 4:
    case 5: return "网站证书验证失败";
    case 6:
    case 11:
    case 12: return "无法连接到网站";
    case 7: return "连接超时，请重试";
    case 13: return "无法解析这个网址";
    case 14: return std::nullopt;
    default: return "网页加载失败，请重新加载";
  }
}

bool new_window_allowed(std::string_view uri, bool user_initiated) {
  auto url = core::parse_url(uri);
  if (!url) return false;
  const bool allowed = is_allowed_browser_url(*url);
  // A user's request may open an allowed address or the start page; a script's request falls
  // through to the narrower sign-in rule.
  if (user_initiated && (allowed || url->href() == kWorkbenchStartPage)) return true;
  if (!allowed || url->scheme != "https") return false;
  std::string_view host = url->host;
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host != kSignInHost) return false;
  const std::string_view path = url->path;
  // The slash in the prefix keeps whole path segments: "/o/oauth2/auth" passes, "/o/oauth2x" does
  // not.
  return path == "/o/oauth2" || path.starts_with("/o/oauth2/") || path.starts_with("/gsi/");
}

platform::WorkbenchTabHandlers make_tab_handlers(shell::AppHandle app, std::string tab_id,
                                                 std::weak_ptr<platform::WebView> web_view) {
  auto tab = std::make_shared<TabContext>(TabContext{app, std::move(tab_id), std::move(web_view), {}});
  return {
      .new_window_requested = [](const std::string& uri, bool user_initiated) {
        return new_window_allowed(uri, user_initiated);
      },
      .navigation_starting = [tab](const platform::WebViewEvent& event) { on_navigation_starting(*tab, event); },
      .source_changed = [tab](const platform::WebViewEvent&) { on_source_changed(*tab); },
      .navigation_completed = [tab](const platform::WebViewEvent& event) { on_navigation_completed(*tab, event); },
  };
}

}  // namespace velmora::workbench
