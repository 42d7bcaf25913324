#pragma once
// What the plug-in operations pages call ("plugin:NAME|OP") do on Linux. Each
// operation reads its JSON arguments and answers with a JSON value or an
// error text; operations that wait on the system (the opener, the clipboard
// tools) run on the blocking pool. Plug-ins and operations with no meaning
// here (native menus, the tray, the updater, ...) answer an error naming them.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"

namespace velmora::plugins {

// The call as an operation sees it: the app, who called, and the arguments
// (an object; a call without JSON arguments has an empty one).
struct PluginCall {
  const shell::AppHandle& app;
  const shell::CommandCall& call;
  const core::Json& args;
};

using PluginOperationFn = core::Result<core::Json> (*)(const PluginCall& call);

enum class RunsOn { Loop, BlockingPool };

struct PluginOperation {
  std::string_view plugin;
  std::string_view name;
  PluginOperationFn run;
  RunsOn runs_on = RunsOn::Loop;
};

// The operations of each group, as tables.
std::span<const PluginOperation> window_plugin_operations();   // window, webview
std::span<const PluginOperation> app_plugin_operations();      // app, event, path, process
std::span<const PluginOperation> system_plugin_operations();   // opener, shell, dialog, clipboard-manager, global-shortcut
std::span<const PluginOperation> fs_plugin_operations();       // fs: whole files and folders
std::span<const PluginOperation> handle_plugin_operations();   // fs handles and line readers, resources

const PluginOperation* find_plugin_operation(std::string_view plugin, std::string_view operation);

// Why `plugin|operation` has no meaning here, when it has none.
std::optional<std::string> plugin_operation_meaningless(std::string_view plugin, std::string_view operation);

// Answers `call` with the operation's outcome: on the loop, or from the
// blocking pool; an operation neither built nor meaningless is refused with
// the command table's "not available" text.
void run_plugin_operation(const shell::AppHandle& app, std::string_view plugin, std::string_view operation,
                          shell::CommandCall&& call);

// ---- argument readers shared by the tables: the error names the argument.
core::Result<std::string> string_arg(const PluginCall& call, std::string_view key);
std::optional<std::string> optional_string_arg(const PluginCall& call, std::string_view key);
core::Result<bool> bool_arg(const PluginCall& call, std::string_view key);
core::Result<double> number_arg(const PluginCall& call, std::string_view key);

// The folder a page names by number (the path plug-in's directories,
// "baseDir" of the file-system plug-in).
core::Result<std::filesystem::path> base_directory(const PluginCall& call, int number);

// The restart the process plug-in asked for: the program starts itself again
// once the application has shut down.
bool restart_requested();
void request_restart();

}  // namespace velmora::plugins
