#pragma once
// The build configuration (resources/config/velmora.conf.json) as typed data:
// identity, the windows created at start-up, web-view security and the
// plug-in settings. Keys the document leaves out carry the defaults below.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::context {

// The file name under which messages name the configuration document.
inline constexpr std::string_view config_file_name = "velmora.conf.json";

struct AppIdentity {
  std::string product_name;
  std::string version;     // semantic-version text; PackageInfo holds it parsed
  std::string identifier;  // see identifier.hpp
  bool operator==(const AppIdentity&) const = default;
};

// Used only while building and in development; kept so the record is whole.
struct BuildSettings {
  std::string dev_url;
  std::string frontend_dist;
  std::string before_dev_command;
  std::string before_build_command;
  bool operator==(const BuildSettings&) const = default;
};

// One window created at start-up. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page of the front-end asset table
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;  // no position: the program places the window
  std::optional<double> y;
  bool create = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool shadow = true;
  bool drag_drop_enabled = true;  // the web view's own file-drop handling
  bool operator==(const WindowConfig&) const = default;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: pages carry no policy header
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // glob patterns of local paths
  bool operator==(const SecurityConfig&) const = default;
};

// Only what the running program may want; resources and installer settings
// matter to packaging alone and stay in the document.
struct BundleConfig {
  bool active = false;
  std::vector<std::string> icons;
  bool operator==(const BundleConfig&) const = default;
};

struct AppConfig {
  AppIdentity identity;
  BuildSettings build;
  std::vector<WindowConfig> windows;  // in creation order
  SecurityConfig security;
  BundleConfig bundle;
  // Plug-in name -> its settings object exactly as the document holds it.
  std::map<std::string, core::Json, std::less<>> plugins;

  const WindowConfig* window(std::string_view label) const;
  bool operator==(const AppConfig&) const = default;
};

// Reads the whole document. Any missing required key or key of the wrong type
// fails with a text naming it.
core::Result<AppConfig> parse_app_config(std::string_view text);

// plugins.updater.endpoints of a configuration text, every element as it
// stands, in document order. The failure texts are those the update check
// shows: the document is not JSON, or the path is missing or not an
// object/array.
core::Result<std::vector<core::Json>> updater_endpoint_values_from_config_text(std::string_view text);

// The same endpoints as strings; fails when an element is not a string.
core::Result<std::vector<std::string>> updater_endpoints_from_config_text(std::string_view text);

}  // namespace velmora::context
