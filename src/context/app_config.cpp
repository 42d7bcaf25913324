/*
 * Turns the configuration's JSON text into an AppConfig, and separately picks the updater's
 * endpoint list out of such a text. The first path decodes into private structs nested like the
 * document, described by the JsonRecord specialisations below, then moves each section to its
 * public place. The second uses a far smaller set of records, so a wrong type in an unrelated
 * section doesn't stop it; its string form builds on the one returning raw JSON values. No state
 * is kept between calls, and the first failure ends a call with its error text.
 */
#include "context/app_config.hpp"

#include <algorithm>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace velmora::context {
namespace {

// Where the document's shape differs from AppConfig: the identity keys stand
// at the top level, and the asset protocol is a section of its own.
struct ConfigAssetProtocol {
  bool enable = false;
  std::vector<std::string> scope;
};

struct ConfigSecurity {
  std::optional<std::string> csp;
  ConfigAssetProtocol asset_protocol;
};

struct ConfigAppSection {
  std::vector<WindowConfig> windows;
  ConfigSecurity security;
};

struct ConfigDocument {
  std::string product_name;
  std::string version;
  std::string identifier;
  BuildSettings build;
  ConfigAppSection app;
  BundleConfig bundle;
  std::map<std::string, core::Json, std::less<>> plugins;
};

// Only the path the update check follows; everything beside it is ignored.
struct UpdaterEndpointsSection {
  // Elements stay raw JSON: as strings, one number in the list would fail the decode, and the call
  // would report the endpoints as not configured instead of naming the item.
  std::optional<std::vector<core::Json>> endpoints;
};

struct UpdaterPluginsSection {
  std::optional<UpdaterEndpointsSection> updater;
};

struct UpdaterEndpointsDocument {
  std::optional<UpdaterPluginsSection> plugins;
};

}  // namespace
}  // namespace velmora::context

namespace velmora::core {

// These specialisations must stand before the decode calls further down, since C++ wants an
// explicit specialisation declared before its first use.
template <>
struct JsonRecord<context::ConfigAssetProtocol> {
  using T = context::ConfigAssetProtocol;
  static constexpr std::string_view name = "AssetProtocolConfig";
  static constexpr auto fields =
      std::tuple{field("enable", &T::enable, default_if_missing), field("scope", &T::scope, default_if_missing)};
};

template <>
struct JsonRecord<context::ConfigSecurity> {
  using T = context::ConfigSecurity;
  static constexpr std::string_view name = "SecurityConfig";
  static constexpr auto fields =
      std::tuple{field("csp", &T::csp), field("assetProtocol", &T::asset_protocol, default_if_missing)};
};

template <>
struct JsonRecord<context::ConfigAppSection> {
  using T = context::ConfigAppSection;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::tuple{field("windows", &T::windows, default_if_missing),
                                            field("security", &T::security, default_if_missing)};
};

template <>
struct JsonRecord<context::ConfigDocument> {
  using T = context::ConfigDocument;
  static constexpr std::string_view name = "Config";
  // No key here is marked default_if_missing, so a document without "bundle" fails, while an empty
  // "bundle" object is accepted and its members keep their initialisers.
  static constexpr auto fields = std::tuple{field("productName", &T::product_name),
                                            field("version", &T::version),
                                            field("identifier", &T::identifier),
                                            field("build", &T::build),
                                            field("app", &T::app),
                                            field("bundle", &T::bundle),
                                            field("plugins", &T::plugins)};
};

template <>
struct JsonRecord<context::UpdaterEndpointsSection> {
  static constexpr std::string_view name = "UpdaterConfig";
  static constexpr auto fields = std::tuple{field("endpoints", &context::UpdaterEndpointsSection::endpoints)};
};

template <>
struct JsonRecord<context::UpdaterPluginsSection> {
  static constexpr std::string_view name = "PluginsConfig";
  static constexpr auto fields = std::tuple{field("updater", &context::UpdaterPluginsSection::updater)};
};

template <>
struct JsonRecord<context::UpdaterEndpointsDocument> {
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple{field("plugins", &context::UpdaterEndpointsDocument::plugins)};
};

}  // namespace velmora::core

namespace velmora::context {

// Linear search; among duplicate labels the first in creation order wins. The pointer refers into
// windows, so it holds only while that vector is neither changed nor destroyed.
const WindowConfig* AppConfig::window(std::string_view label) const {
  const auto it = std::ranges::find(windows, label, &WindowConfig::label);
  return it == windows.end() ? nullptr : &*it;
}

core::Result<AppConfig> parse_app_config(std::string_view text) {
  // The parse refuses a repeated key anywhere, also among the keys no record
  // here reads ("$schema", the installer's settings), which the typed pass
  // skips unchecked; the typed pass then places any fault at its line and column.
  if (auto parsed = core::parse_json(text); !parsed) {
    return core::fail("configuration is not valid JSON: " + parsed.error());
  }
  return decode_app_config(text);
}

core::Result<AppConfig> decode_app_config(std::string_view text) {
  auto document = core::decode_json_text<ConfigDocument>(text);
  if (!document) return core::fail("configuration: " + document.error());

  AppConfig config;
  // Filled by position, so the order must match AppIdentity's members; all three are strings, and
  // a swapped pair would still compile.
  config.identity = {std::move(document->product_name), std::move(document->version),
                     std::move(document->identifier)};
  config.build = std::move(document->build);
  config.windows = std::move(document->app.windows);
  // Two levels are flattened here: app.security.assetProtocol.enable ends up as
  // security.asset_protocol_enabled.
  ConfigSecurity& security = document->app.security;
  config.security = {std::move(security.csp), security.asset_protocol.enable,
                     std::move(security.asset_protocol.scope)};
  config.bundle = std::move(document->bundle);
  config.plugins = std::move(document->plugins);
  return config;
}

core::Result<std::vector<core::Json>> updater_endpoint_values_from_config_text(std::string_view text) {
  const auto parsed = core::parse_json(text);
  if (!parsed) {
    return core::fail("manifest 格式不符合预期：读取 " + std::string(config_file_name) + " 失败: " + parsed.error());
  }
  // A section of another shape on the way counts as one not configured.
  auto document = core::decode_json<UpdaterEndpointsDocument>(*parsed);
  // Tested from the outside in, so each optional is known to be set before the next is reached
  // through it. An empty list passes: "endpoints": [] gives an empty vector, not an error.
  if (!document || !document->plugins || !document->plugins->updater || !document->plugins->updater->endpoints) {
    return core::fail("manifest 格式不符合预期：未配置 plugins.updater.endpoints");
  }
  // The list is a member of a local object, so a plain return would copy it; the explicit move
  // avoids that.
  return std::move(*document->plugins->updater->endpoints);
}

core::Result<std::vector<std::string>> updater_endpoints_from_config_text(std::string_view text) {
  auto values = updater_endpoint_values_from_config_text(text);
  VELMORA_TRY(values);
  std::vector<std::string> endpoints;
  for (const core::Json& value : *values) {
    // One such item fails the whole call and drops the strings already gathered: for ["a", 7] the
    // message ends in 7.
    if (!value.is_string()) {
      return core::fail("plugins.updater.endpoints holds a non-string item: " + core::write_json(value));
    }
    endpoints.push_back(value.get<std::string>());
  }
  return endpoints;
}

}  // namespace velmora::context
