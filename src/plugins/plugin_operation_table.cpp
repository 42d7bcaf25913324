/*
 * Checks the operation list while compiling and turns the plug-in and operation a page names into
 * an id. The lookup walks the table and compares the pieces in place, so it builds no string; a
 * pair that is not listed gives nothing.
 */
#include "plugins/plugin_operation_table.hpp"

namespace velmora::plugins {
namespace {

constexpr std::string_view kPrefix = "plugin:";

struct PluginNames {
  std::string_view id;    // as written in code
  std::string_view name;  // as pages call it
};

// One entry per listed operation, so a plug-in with several operations appears several times.
inline constexpr std::array kPluginNames = {
#define VELMORA_PLUGIN_OPERATION(plugin, plugin_name, operation, mode) PluginNames{#plugin, plugin_name},
#include "plugins/plugin_operation_list.def"
#undef VELMORA_PLUGIN_OPERATION
};

// The id of each plug-in is its name with '-' written '_', and no operation
// is listed twice.
constexpr bool list_is_well_formed() {
  for (const PluginNames& names : kPluginNames) {
    // Equal lengths keep the indexing below within both strings.
    if (names.id.size() != names.name.size()) return false;
    for (std::size_t i = 0; i < names.id.size(); ++i) {
      if (names.id[i] != (names.name[i] == '-' ? '_' : names.name[i])) return false;
    }
  }
  for (std::size_t i = 0; i < kPluginOperationCount; ++i) {
    for (std::size_t j = i + 1; j < kPluginOperationCount; ++j) {
      if (kPluginOperationInfos[i].name == kPluginOperationInfos[j].name) return false;
    }
  }
  return true;
}
static_assert(list_is_well_formed(), "plug-in ids must spell their names with '_' for '-'; operations are listed once");

// "plugin:<plugin>|<operation>" without building it.
constexpr bool names(std::string_view name, std::string_view plugin, std::string_view operation) {
  // The length test comes first and keeps the later offsets in range: "plugin:fs|open" is 7 + 2 +
  // 1 + 4 = 14 characters. The prefix itself is not compared, as every table name starts with it.
  return name.size() == kPrefix.size() + plugin.size() + 1 + operation.size() &&
         name.substr(kPrefix.size(), plugin.size()) == plugin && name[kPrefix.size() + plugin.size()] == '|' &&
         name.ends_with(operation);
}

}  // namespace

std::optional<PluginOperationId> find_plugin_operation(std::string_view plugin, std::string_view operation) noexcept {
  for (std::size_t i = 0; i < kPluginOperationCount; ++i) {
    // The enum and the table expand the same list, so the index is the id's value.
    if (names(kPluginOperationInfos[i].name, plugin, operation)) return static_cast<PluginOperationId>(i);
  }
  return std::nullopt;
}

}  // namespace velmora::plugins
