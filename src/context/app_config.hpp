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
#include "core/json/record_table.hpp"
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

// Reads the whole document as strictly as every other record: a repeated key
// anywhere fails ("configuration is not valid JSON: duplicate field ..."), and
// a missing required key or a value of the wrong type fails with the record
// layer's text and its line and column, after "configuration: ".
core::Result<AppConfig> parse_app_config(std::string_view text);

// The typed pass of parse_app_config alone: a repeated key among the keys no
// record reads goes unnoticed. For text fixed at build time whose whole
// check runs in the tests (the embedded configuration), so a start does not
// parse it twice.
core::Result<AppConfig> decode_app_config(std::string_view text);

// plugins.updater.endpoints of a configuration text, every element as it
// stands, in document order. The failure texts are those the update check
// shows: the document is not JSON, or the path is missing or not an
// object/array. A repeated key counts as text that is not JSON.
core::Result<std::vector<core::Json>> updater_endpoint_values_from_config_text(std::string_view text);

// The same endpoints as strings; fails when an element is not a string.
core::Result<std::vector<std::string>> updater_endpoints_from_config_text(std::string_view text);

}  // namespace velmora::context

// The sections whose keys map one to one onto the types above. Keys a window
// leaves out keep the member's initializer.
namespace velmora::core {

template <>
struct JsonRecord<context::BuildSettings> {
  using T = context::BuildSettings;
  static constexpr std::string_view name = "BuildSettings";
  static constexpr auto fields = std::tuple{
      field("devUrl", &T::dev_url, default_if_missing),
      field("frontendDist", &T::frontend_dist, default_if_missing),
      field("beforeDevCommand", &T::before_dev_command, default_if_missing),
      field("beforeBuildCommand", &T::before_build_command, default_if_missing)};
};

template <>
struct JsonRecord<context::WindowConfig> {
  using T = context::WindowConfig;
  static constexpr std::string_view name = "WindowConfig";
  static constexpr auto fields = std::tuple{
      field("label", &T::label),
      field("url", &T::url, default_if_missing),
      field("title", &T::title, default_if_missing),
      field("width", &T::width, default_if_missing),
      field("height", &T::height, default_if_missing),
      field("minWidth", &T::min_width),
      field("minHeight", &T::min_height),
      field("maxWidth", &T::max_width),
      field("maxHeight", &T::max_height),
      field("x", &T::x),
      field("y", &T::y),
      field("create", &T::create, default_if_missing),
      field("center", &T::center, default_if_missing),
      field("resizable", &T::resizable, default_if_missing),
      field("maximizable", &T::maximizable, default_if_missing),
      field("minimizable", &T::minimizable, default_if_missing),
      field("closable", &T::closable, default_if_missing),
      field("fullscreen", &T::fullscreen, default_if_missing),
      field("transparent", &T::transparent, default_if_missing),
      field("decorations", &T::decorations, default_if_missing),
      field("alwaysOnTop", &T::always_on_top, default_if_missing),
      field("skipTaskbar", &T::skip_taskbar, default_if_missing),
      field("visible", &T::visible, default_if_missing),
      field("shadow", &T::shadow, default_if_missing),
      field("dragDropEnabled", &T::drag_drop_enabled, default_if_missing)};
};

template <>
struct JsonRecord<context::BundleConfig> {
  using T = context::BundleConfig;
  static constexpr std::string_view name = "BundleConfig";
  static constexpr auto fields =
      std::tuple{field("active", &T::active, default_if_missing), field("icon", &T::icons, default_if_missing)};
};

}  // namespace velmora::core
