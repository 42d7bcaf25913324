#pragma once
// Finding the browsers the extension can be installed into, and opening their
// own extensions page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::sources {

enum class Browser { Chrome, Edge };

std::string_view browser_name(Browser browser);  // "chrome" or "edge"

struct InstalledBrowser {
  std::optional<std::filesystem::path> executable;
  std::string version;  // empty when unknown
  bool installed = false;
};

// Looks for the browser's program on PATH under the names its Linux packages
// install. `search_path` replaces the system's folders (tests use it).
InstalledBrowser detect_installed_browsers(Browser browser,
                                           std::optional<std::string_view> search_path = std::nullopt);

// The browser's own page that lists its extensions.
std::string_view extension_page_url(Browser browser);

// Starts the browser with `url` as its one argument, on `tree`.
core::Result<void> open_browser_extension_page(platform::ProcessTree& tree, const std::filesystem::path& executable,
                                               std::string_view url);

}  // namespace velmora::sources

// Browsers read and write as their names.
template <>
struct velmora::core::JsonEnum<velmora::sources::Browser> {
  static constexpr core::JsonVariant<velmora::sources::Browser> variants[] = {
      {velmora::sources::Browser::Chrome, "chrome"}, {velmora::sources::Browser::Edge, "edge"}};
};
