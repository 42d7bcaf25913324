/*
 * Routes a page's plug-in call to its handler, or rejects it with a reason. The pair of names is
 * first looked up in the operation table; a listed operation goes to the shared registry, which is
 * bound on first use, and an unlisted one gets either its reason for having no meaning here or the
 * general "not available" text. The restart flag is separate from this path and is only set and
 * read here.
 */
#include "plugins/plugin_operations.hpp"

#include <array>
#include <atomic>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"

namespace velmora::plugins {
namespace {

// Atomic, so it can be set on one thread and read on another; nothing here clears it.
std::atomic<bool> plugin_restart_wanted = false;

struct Meaningless {
  std::string_view plugin;
  std::string_view operation;  // empty: every operation of the plug-in
  std::string_view reason;
};

// Windows are browser pages on a virtual desktop: what needs a native window
// system, tray or installer has no form here.
constexpr std::array kMeaningless = {
    Meaningless{"menu", "", "there are no native menus: windows are pages in a browser"},
    Meaningless{"tray", "", "there is no system tray"},
    Meaningless{"image", "", "native images exist only for menus, the tray and window icons, which pages in a browser do not have"},
    Meaningless{"updater", "", "the application does not update itself on Linux: the system's package manager does"},
    Meaningless{"app", "set_dock_visibility", "there is no dock"},
    Meaningless{"app", "set_app_theme", "the browser follows the desktop's theme"},
    Meaningless{"app", "app_hide", "the application's windows are pages in a browser"},
    Meaningless{"app", "app_show", "the application's windows are pages in a browser"},
    Meaningless{"app", "default_window_icon", "pages in a browser have no window icon"},
    Meaningless{"app", "fetch_data_store_identifiers", "web data belongs to the browser showing the pages"},
    Meaningless{"app", "remove_data_store", "web data belongs to the browser showing the pages"},
    Meaningless{"shell", "execute", "pages never run programs"},
    Meaningless{"shell", "spawn", "pages never run programs"},
    Meaningless{"shell", "kill", "pages never run programs"},
    Meaningless{"shell", "stdin_write", "pages never run programs"},
};

}  // namespace

core::Result<void> PluginOperationRegistry::bind(PluginOperationId id, commands::Handler handler) {
  return commands::bind_handler(handlers_[index_of(id)], command_info(id).name, std::move(handler));
}

const commands::Handler* PluginOperationRegistry::handler(PluginOperationId id) const {
  const commands::Handler& slot = handlers_[index_of(id)];
  // An unbound slot holds an empty handler, which is reported as null so callers need not test the
  // handler itself.
  return slot ? &slot : nullptr;
}

namespace {

// Stops at the first group that fails and drops the partly filled registry, so callers see a
// complete pass or an error. The registry becomes const once binding is done.
core::Result<std::shared_ptr<const PluginOperationRegistry>> bind_plugin_operations() {
  auto registry = std::make_shared<PluginOperationRegistry>();
  for (auto bind : {&bind_window_operations, &bind_app_operations, &bind_system_operations, &bind_fs_operations,
                    &bind_handle_operations}) {
    if (auto bound = bind(*registry); !bound) return core::fail(std::move(bound.error()));
  }
  return std::shared_ptr<const PluginOperationRegistry>(std::move(registry));
}

}  // namespace

const core::Result<std::shared_ptr<const PluginOperationRegistry>>& bound_plugin_operations() {
  // Initialized once even when several threads arrive together. A failure is kept as well, so
  // binding is not tried again.
  static const core::Result<std::shared_ptr<const PluginOperationRegistry>> bound = bind_plugin_operations();
  return bound;
}

std::optional<std::string> plugin_operation_meaningless(std::string_view plugin, std::string_view operation) {
  for (const Meaningless& entry : kMeaningless) {
    // An empty operation in the table covers the whole plug-in: any "tray" operation matches,
    // while "app" matches only for the operations listed, such as "app_hide".
    if (entry.plugin == plugin && (entry.operation.empty() || entry.operation == operation)) {
      return "plugin:" + std::string(plugin) + "|" + std::string(operation) + " has no meaning on Linux: " +
             std::string(entry.reason);
    }
  }
  return std::nullopt;
}

void run_plugin_operation(const shell::AppHandle& app, std::string_view plugin, std::string_view operation,
                          shell::CommandCall&& call) {
  const auto id = find_plugin_operation(plugin, operation);
  if (!id) {
    const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(operation);
    // The table of reasons is consulted only for operations that have no id, so listing an
    // operation takes precedence over an entry there.
    call.resolver.reject(plugin_operation_meaningless(plugin, operation).value_or(commands::not_available_text(key)));
    return;
  }
  const auto& bound = bound_plugin_operations();
  // A binding failure in any group rejects every listed operation with that same error, not just
  // those of the failed group.
  if (!bound) {
    call.resolver.reject(std::string_view(bound.error()));
    return;
  }
  // The handler pointer points into the registry, so the shared pointer is passed along with it.
  commands::start_arm(app, command_info(*id), (*bound)->handler(*id), *bound, std::move(call));
}

bool restart_requested() { return plugin_restart_wanted.load(); }

void request_restart() { plugin_restart_wanted = true; }

}  // namespace velmora::plugins
