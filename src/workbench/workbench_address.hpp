#pragma once
// Where a workbench browser tab may go: its blank start page and public web
// addresses, never the shell's own internal hosts and never an address that
// carries credentials. Pure; the tab's web-view hook asks it before every
// navigation, and every address a tab is asked to load or report.
#include <array>
#include <string_view>

#include "core/url.hpp"

namespace velmora::workbench {

inline constexpr std::string_view kWorkbenchStartPage = "about:blank";

// The shell's internal hosts, all below "localhost": its command channel,
// its local-file protocol and its own front-end pages. Plain "localhost"
// and loopback addresses are ordinary web addresses.
inline constexpr std::array<std::string_view, 3> kShellInternalHosts = {"ipc.localhost", "asset.localhost",
                                                                        "velmora.localhost"};

// http or https, a host that is none of the shell's internal hosts (trailing
// dots ignored), no user name and no password.
bool workbench_web_address_allowed(const core::Url& url);

// The navigation filter: exactly the start page, or a web address the check
// above allows.
bool workbench_navigation_allowed(const core::Url& url);

}  // namespace velmora::workbench
