#include "context/app_config.hpp"

#include <algorithm>
#include <type_traits>

namespace velmora::context {
namespace {

// Reads typed members while remembering only the first problem, so the
// readers below stay one line per key; the caller checks error() at the end.
class FieldReader {
 public:
  void report(std::string text) {
    if (!error_) error_ = "configuration: " + std::move(text);
  }
  const std::optional<std::string>& error() const { return error_; }

  // A required member that must be an object; nullptr (and an error) otherwise.
  const core::Json* object(const core::Json& parent, std::string_view key, const std::string& where) {
    const auto it = parent.find(key);
    if (it == parent.end()) {
      report(where + "." + std::string(key) + " is missing");
      return nullptr;
    }
    if (!it->is_object()) {
      report(where + "." + std::string(key) + " is not an object");
      return nullptr;
    }
    return &*it;
  }

  std::string string(const core::Json& parent, std::string_view key, const std::string& where) {
    if (!parent.contains(key)) {
      report(where + "." + std::string(key) + " is missing");
      return {};
    }
    return optional<std::string>(parent, key, where, {});
  }

  // Optional members: absent gives the fallback, a wrong type an error.
  template <class T>
  T optional(const core::Json& parent, std::string_view key, const std::string& where, T fallback) {
    const auto it = parent.find(key);
    if (it == parent.end()) return fallback;
    if (!holds<T>(*it)) {
      report(where + "." + std::string(key) + " has the wrong type");
      return fallback;
    }
    return read<T>(*it);
  }

  std::vector<std::string> strings(const core::Json& parent, std::string_view key, const std::string& where) {
    return optional<std::vector<std::string>>(parent, key, where, {});
  }

 private:
  template <class T>
  static bool holds(const core::Json& value) {
    if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>) return value.is_number();
    if constexpr (std::is_same_v<T, std::string>) return value.is_string();
    if constexpr (std::is_same_v<T, std::optional<std::string>>) return value.is_string() || value.is_null();
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return value.is_array() && std::ranges::all_of(value, [](const core::Json& e) { return e.is_string(); });
    }
  }

  template <class T>
  static T read(const core::Json& value) {
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      return value.get<double>();
    } else {
      return value.get<T>();
    }
  }

  std::optional<std::string> error_;
};

WindowConfig read_window(FieldReader& r, const core::Json& json, const std::string& where) {
  WindowConfig w;
  w.label = r.string(json, "label", where);
  w.url = r.optional(json, "url", where, w.url);
  w.title = r.optional(json, "title", where, w.title);
  w.width = r.optional(json, "width", where, w.width);
  w.height = r.optional(json, "height", where, w.height);
  w.min_width = r.optional(json, "minWidth", where, w.min_width);
  w.min_height = r.optional(json, "minHeight", where, w.min_height);
  w.max_width = r.optional(json, "maxWidth", where, w.max_width);
  w.max_height = r.optional(json, "maxHeight", where, w.max_height);
  w.x = r.optional(json, "x", where, w.x);
  w.y = r.optional(json, "y", where, w.y);
  w.create = r.optional(json, "create", where, w.create);
  w.center = r.optional(json, "center", where, w.center);
  w.resizable = r.optional(json, "resizable", where, w.resizable);
  w.maximizable = r.optional(json, "maximizable", where, w.maximizable);
  w.minimizable = r.optional(json, "minimizable", where, w.minimizable);
  w.closable = r.optional(json, "closable", where, w.closable);
  w.fullscreen = r.optional(json, "fullscreen", where, w.fullscreen);
  w.transparent = r.optional(json, "transparent", where, w.transparent);
  w.decorations = r.optional(json, "decorations", where, w.decorations);
  w.always_on_top = r.optional(json, "alwaysOnTop", where, w.always_on_top);
  w.skip_taskbar = r.optional(json, "skipTaskbar", where, w.skip_taskbar);
  w.visible = r.optional(json, "visible", where, w.visible);
  w.shadow = r.optional(json, "shadow", where, w.shadow);
  w.drag_drop_enabled = r.optional(json, "dragDropEnabled", where, w.drag_drop_enabled);
  return w;
}

std::vector<WindowConfig> read_windows(FieldReader& r, const core::Json& app) {
  std::vector<WindowConfig> windows;
  const auto list = app.find("windows");
  if (list == app.end()) return windows;
  if (!list->is_array()) {
    r.report("app.windows is not an array");
    return windows;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = "app.windows[" + std::to_string(i) + "]";
    if ((*list)[i].is_object()) {
      windows.push_back(read_window(r, (*list)[i], where));
    } else {
      r.report(where + " is not an object");
    }
  }
  return windows;
}

SecurityConfig read_security(FieldReader& r, const core::Json& app) {
  SecurityConfig s;
  if (!app.contains("security")) return s;
  const core::Json* security = r.object(app, "security", "app");
  if (!security) return s;
  s.csp = r.optional(*security, "csp", "app.security", s.csp);
  if (!security->contains("assetProtocol")) return s;
  if (const core::Json* protocol = r.object(*security, "assetProtocol", "app.security")) {
    s.asset_protocol_enabled = r.optional(*protocol, "enable", "app.security.assetProtocol", false);
    s.asset_protocol_scope = r.strings(*protocol, "scope", "app.security.assetProtocol");
  }
  return s;
}

// Parses without letting the parser's exception out, keeping its message.
core::Result<core::Json> parse_json(std::string_view text) {
  try {
    return core::Json::parse(text);
  } catch (const core::Json::exception& e) {
    return core::fail(e.what());
  }
}

}  // namespace

const WindowConfig* AppConfig::window(std::string_view label) const {
  const auto it = std::ranges::find(windows, label, &WindowConfig::label);
  return it == windows.end() ? nullptr : &*it;
}

core::Result<AppConfig> parse_app_config(std::string_view text) {
  const auto document = parse_json(text);
  if (!document) return core::fail("configuration is not valid JSON: " + document.error());
  const core::Json& root = *document;
  if (!root.is_object()) return core::fail("configuration: the document is not an object");
  FieldReader r;
  AppConfig config;
  config.identity.product_name = r.string(root, "productName", "document");
  config.identity.version = r.string(root, "version", "document");
  config.identity.identifier = r.string(root, "identifier", "document");

  if (const core::Json* build = r.object(root, "build", "document")) {
    config.build.dev_url = r.optional<std::string>(*build, "devUrl", "build", {});
    config.build.frontend_dist = r.optional<std::string>(*build, "frontendDist", "build", {});
    config.build.before_dev_command = r.optional<std::string>(*build, "beforeDevCommand", "build", {});
    config.build.before_build_command = r.optional<std::string>(*build, "beforeBuildCommand", "build", {});
  }
  if (const core::Json* app = r.object(root, "app", "document")) {
    config.windows = read_windows(r, *app);
    config.security = read_security(r, *app);
  }
  if (const core::Json* bundle = r.object(root, "bundle", "document")) {
    config.bundle.active = r.optional(*bundle, "active", "bundle", false);
    config.bundle.icons = r.strings(*bundle, "icon", "bundle");
  }
  if (const core::Json* plugins = r.object(root, "plugins", "document")) {
    for (const auto& [name, settings] : plugins->items()) config.plugins.emplace(name, settings);
  }
  if (r.error()) return core::fail(*r.error());
  return config;
}

core::Result<std::vector<core::Json>> updater_endpoint_values_from_config_text(std::string_view text) {
  const auto document = parse_json(text);
  if (!document) {
    return core::fail("manifest 格式不符合预期：读取 " + std::string(config_file_name) + " 失败: " + document.error());
  }
  const core::Json* node = &*document;
  for (const char* key : {"plugins", "updater"}) {
    if (!node->is_object() || !node->contains(key)) {
      node = nullptr;
      break;
    }
    node = &(*node)[key];
  }
  if (!node || !node->is_object() || !node->contains("endpoints") || !(*node)["endpoints"].is_array()) {
    return core::fail("manifest 格式不符合预期：未配置 plugins.updater.endpoints");
  }
  const core::Json& endpoints = (*node)["endpoints"];
  return std::vector<core::Json>(endpoints.begin(), endpoints.end());
}

core::Result<std::vector<std::string>> updater_endpoints_from_config_text(std::string_view text) {
  auto values = updater_endpoint_values_from_config_text(text);
  if (!values) return core::fail(std::move(values.error()));
  std::vector<std::string> endpoints;
  for (const core::Json& value : *values) {
    if (!value.is_string()) return core::fail("plugins.updater.endpoints holds a non-string item: " + value.dump());
    endpoints.push_back(value.get<std::string>());
  }
  return endpoints;
}

}  // namespace velmora::context
