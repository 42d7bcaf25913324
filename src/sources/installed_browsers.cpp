/*
 * Finds a browser by trying a fixed list of program names and starts it on its own extensions
 * page.
 */
#include "sources/installed_browsers.hpp"

#include <array>

#include "platform/executable_lookup.hpp"
#include "platform/process_spawn.hpp"

namespace velmora::sources {
namespace {

// Program names, most specific first, as the browsers' Linux packages install them.
constexpr std::array<std::string_view, 4> kChromePrograms = {"google-chrome", "google-chrome-stable", "chromium",
                                                             "chromium-browser"};
constexpr std::array<std::string_view, 4> kEdgePrograms = {"microsoft-edge", "microsoft-edge-stable",
                                                           "microsoft-edge-beta", "microsoft-edge-dev"};

}  // namespace

// The name is also part of pairing_key and so of the signed pairing message; another spelling
// would invalidate existing credentials.
std::string_view browser_name(Browser browser) { return browser == Browser::Chrome ? "chrome" : "edge"; }

std::string_view extension_page_url(Browser browser) {
  return browser == Browser::Chrome ? "chrome://extensions/" : "edge://extensions/";
}

InstalledBrowser detect_installed_browsers(Browser browser, std::optional<std::string_view> search_path) {
  const auto& programs = browser == Browser::Chrome ? kChromePrograms : kEdgePrograms;
  // The first hit wins: with both google-chrome and chromium present, google-chrome is returned.
  for (const auto program : programs) {
    auto found = search_path ? platform::find_executable_in_path(program, search_path)
                             : platform::find_system_program(program);
    if (found) {
      // The version stays empty because the program is only located, never run to ask for it.
      return InstalledBrowser{std::move(found), {}, true};
    }
  }
  // No hit gives a record with no executable and installed false, not an error.
  return {};
}

core::Result<void> open_browser_extension_page(platform::ProcessTree& tree, const std::filesystem::path& executable,
                                               std::string_view url) {
  // The address is passed as a separate argument, not as part of a command line.
  return platform::spawn_detached(tree, executable, {std::string(url)});
}

}  // namespace velmora::sources
