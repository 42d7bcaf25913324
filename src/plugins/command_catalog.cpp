/*
 * Describes commands from two sources, the command table and the plug-in operations, as one JSON
 * array, and wraps such an array in a plug-in that offers it to pages as a script. Both sources go
 * through `catalog_entry`, so their entries have the same shape. The catalog is a snapshot: an
 * operation not bound by the time it is built is listed as unavailable, without arguments, and
 * stays so in the script.
 */
#include "plugins/command_catalog.hpp"

#include <string_view>

#include "commands/command_table.hpp"
#include "plugins/plugin_operations.hpp"
#include "core/json/write.hpp"

namespace velmora::plugins {
namespace {

core::Json window_patterns(const context::CommandAccessTable& access, std::string_view name) {
  core::Json windows = core::Json::array();
  const auto grants = access.allowed.find(std::string(name));
  if (grants == access.allowed.end()) return windows;
  for (const context::CommandGrant& grant : grants->second) {
    // Grants for other origins are passed over, so a command granted only to those gets an empty
    // list, just like one missing from the table.
    if (grant.origin != context::OriginKind::local) continue;
    for (const auto& pattern : grant.windows) windows.push_back(pattern.text());
  }
  return windows;
}

class CommandCatalogPlugin final : public shell::Plugin {
 public:
  explicit CommandCatalogPlugin(const core::Json& catalog)
      : script_("window.__velmoraCommandCatalog = " + core::write_json(catalog) + ";") {}
  std::string_view name() const override { return "command-catalog"; }
  // The view points into `script_`, so it must not be used after the plug-in is destroyed.
  std::string_view page_script() const override { return script_; }

 private:
  std::string script_;
};

core::Json catalog_entry(const commands::CommandInfo& info, bool available,
                         std::span<const commands::ArgumentInfo> described, const context::CommandAccessTable& access) {
  core::Json arguments = core::Json::array();
  // An argument without an example function still gets the "example" key, holding null.
  for (const commands::ArgumentInfo& argument : described) {
    arguments.push_back({{"name", argument.name},
                         {"type", argument.type},
                         {"optional", argument.optional},
                         {"example", argument.example ? argument.example() : core::Json()}});
  }
  return {{"name", info.name},
          {"mode", info.mode == commands::RunMode::Inline ? "inline" : "task"},
          {"takesWindow", info.takes_window},
          {"available", available},
          {"windows", window_patterns(access, info.name)},
          {"arguments", std::move(arguments)}};
}

}  // namespace

core::Json command_catalog(const commands::CommandRegistry& registry, const context::CommandAccessTable& access) {
  core::Json catalog = core::Json::array();
  const auto& infos = commands::command_infos();
  // The same index picks a command in the table and in the registry, so the two must keep the same
  // order.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    catalog.push_back(catalog_entry(infos[i], registry.available(i), registry.arguments(i), access));
  }
  const auto& operations = bound_plugin_operations();
  for (std::size_t i = 0; i < kPluginOperationCount; ++i) {
    const auto id = static_cast<PluginOperationId>(i);
    // Testing `operations` first keeps the dereference from running when no registry is bound.
    const bool bound = operations && (*operations)->handler(id) != nullptr;
    catalog.push_back(catalog_entry(command_info(id), bound,
                            bound ? (*operations)->arguments(id) : std::span<const commands::ArgumentInfo>(), access));
  }
  return catalog;
}

std::unique_ptr<shell::Plugin> make_command_catalog_plugin(const core::Json& catalog) {
  return std::make_unique<CommandCatalogPlugin>(catalog);
}

}  // namespace velmora::plugins
