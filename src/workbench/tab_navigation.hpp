#pragma once
// What a browser tab's web view is doing, told to the front end as the event
// "workbench-browser-navigation" ({tab, url, loading, committed, error}), and
// which pop-ups a tab's page may open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.hpp"
#include "platform/web_view_hooks.hpp"
#include "shell/app_handle.hpp"

namespace velmora::workbench {

inline constexpr std::string_view kNavigationEvent = "workbench-browser-navigation";
inline constexpr std::string_view kNavigationUnfinishedText = "网页导航未完成，请重新加载";
// The account sign-in host whose OAuth and identity pop-ups a script may open.
inline constexpr std::string_view kSignInHost = "accounts.google.com";

// The message for a failed navigation's web error status; none for a
// cancelled one (status 14).
std::optional<std::string> web_error_message(std::int32_t status);

// Whether a page's pop-up request to `uri` opens.
bool new_window_allowed(std::string_view uri, bool user_initiated);

// The tab's handlers, sharing one navigation state; `web_view` is the tab's
// own (held weakly: the web view owns its handlers).
platform::WorkbenchTabHandlers make_tab_handlers(shell::AppHandle app, std::string tab_id,
                                                 std::weak_ptr<platform::WebView> web_view);

}  // namespace velmora::workbench
