#pragma once
// What the plug-in operations pages call ("plugin:NAME|OP") do on Linux. Each
// operation is a plain function bound to its PluginOperationId through
// commands/bind.hpp, exactly as a command is: the binder reads its typed
// arguments (with the commands' argument texts, naming "plugin:NAME|OP") and
// encodes its answer; operations that wait on files or the system are bound
// to the blocking pool. Plug-ins and operations with no meaning here (native
// menus, the tray, the updater, ...) answer an error naming them.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arm.hpp"
#include "commands/command_registry.hpp"
#include "core/result.hpp"
#include "plugins/plugin_operation_table.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"

namespace velmora::plugins {

// One handler per operation of the table.
class PluginOperationRegistry {
 public:
  // Fails for an operation that is bound twice or to an empty handler.
  core::Result<void> bind(PluginOperationId id, commands::Handler handler);
  // The operation's handler, or null when none is bound.
  const commands::Handler* handler(PluginOperationId id) const;

  // The arguments of an operation, recorded by the binder (the console lists them).
  void describe(PluginOperationId id, std::vector<commands::ArgumentInfo> arguments) {
    arguments_[index_of(id)] = std::move(arguments);
  }
  std::span<const commands::ArgumentInfo> arguments(PluginOperationId id) const { return arguments_[index_of(id)]; }

 private:
  std::array<commands::Handler, kPluginOperationCount> handlers_{};
  std::array<std::vector<commands::ArgumentInfo>, kPluginOperationCount> arguments_{};
};

// Binds each group of operations (one file each).
core::Result<void> bind_window_operations(PluginOperationRegistry& registry);  // window, webview
core::Result<void> bind_app_operations(PluginOperationRegistry& registry);     // app, event, path, process
core::Result<void> bind_system_operations(PluginOperationRegistry& registry);  // opener, shell, dialog, clipboard-manager, global-shortcut
core::Result<void> bind_fs_operations(PluginOperationRegistry& registry);      // fs: whole files and folders
core::Result<void> bind_handle_operations(PluginOperationRegistry& registry);  // fs handles and line readers, resources

// Every operation bound once for the process (the handlers are plain
// functions; what they act on comes with each call); the binding error when
// an operation could not be bound.
const core::Result<std::shared_ptr<const PluginOperationRegistry>>& bound_plugin_operations();

// Why `plugin|operation` has no meaning here, when it has none.
std::optional<std::string> plugin_operation_meaningless(std::string_view plugin, std::string_view operation);

// Gives `call` to the operation's handler as the table says (on the loop, or
// in a task); an operation neither built nor meaningless is refused with the
// command table's "not available" text.
void run_plugin_operation(const shell::AppHandle& app, std::string_view plugin, std::string_view operation,
                          shell::CommandCall&& call);

// The folder a page names by number (the path plug-in's directories,
// "baseDir" of the file-system plug-in).
core::Result<std::filesystem::path> base_directory(const shell::AppHandle& app, int number);

// The restart the process plug-in asked for: the program starts itself again
// once the application has shut down.
bool restart_requested();
void request_restart();

}  // namespace velmora::plugins
