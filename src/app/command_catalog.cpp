#include "app/command_catalog.hpp"

#include <string_view>

#include "commands/command_table.hpp"
#include "core/json/write.hpp"

namespace velmora::app {
namespace {

core::Json window_patterns(const context::CommandAccessTable& access, std::string_view name) {
  core::Json windows = core::Json::array();
  const auto grants = access.allowed.find(std::string(name));
  if (grants == access.allowed.end()) return windows;
  for (const context::CommandGrant& grant : grants->second) {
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
  std::string_view page_script() const override { return script_; }

 private:
  std::string script_;
};

}  // namespace

core::Json command_catalog(const commands::CommandRegistry& registry, const context::CommandAccessTable& access) {
  core::Json catalog = core::Json::array();
  const auto& infos = commands::command_infos();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    core::Json arguments = core::Json::array();
    for (const commands::ArgumentInfo& argument : registry.arguments(i)) {
      arguments.push_back({{"name", argument.name}, {"type", argument.type}, {"optional", argument.optional}});
    }
    catalog.push_back({{"name", infos[i].name},
                       {"mode", infos[i].mode == commands::RunMode::Inline ? "inline" : "task"},
                       {"takesWindow", infos[i].takes_window},
                       {"available", registry.available(i)},
                       {"windows", window_patterns(access, infos[i].name)},
                       {"arguments", std::move(arguments)}});
  }
  return catalog;
}

std::unique_ptr<shell::Plugin> make_command_catalog_plugin(const core::Json& catalog) {
  return std::make_unique<CommandCatalogPlugin>(catalog);
}

}  // namespace velmora::app
