#pragma once
// The plug-in surface: the one window ("davore-harness-plugin-surface") that
// shows a harness plug-in's own page, served by the harness on 127.0.0.1,
// over a region of the davore. Opened when the harness answers
// "plugin_ui_open"; placed, hidden, themed and closed by the front end with
// workbench_plugin_surface.
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace velmora::commands {
class Arm;
}
namespace velmora::shell {
class AppHandle;
class Window;
}  // namespace velmora::shell

namespace velmora::harness {

inline constexpr std::string_view kPluginSurfaceLabel = "davore-harness-plugin-surface";
inline constexpr std::string_view kPluginSurfaceDataFolder = "harness-plugin-window";
inline constexpr std::string_view kInvalidLaunchUrlText = "插件界面地址无效";

// The launch URL when it keeps every rule: http://127.0.0.1:PORT (explicit
// port) /davore-plugin-launch?ticket=<43 of A-Z a-z 0-9 - _>, nothing else.
core::Result<core::Url> check_plugin_launch_url(std::string_view text);

// Whether the surface may navigate to `target`: "about:blank" or the launch
// URL's own origin.
bool plugin_surface_may_navigate(const core::Url& launch, std::string_view target);

// Opens (or replaces) the surface with the `url` of the harness's result.
core::Result<void> open_plugin_surface(const shell::AppHandle& app, const core::Json& result);

// workbench_plugin_surface: "select", "theme", "bounds", "hide", "close".
core::Result<void> workbench_plugin_surface(const shell::AppHandle& app, const shell::Window& window,
                                            const commands::Arm& arm, const core::Json& request);

}  // namespace velmora::harness
