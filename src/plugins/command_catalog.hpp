#pragma once
// What the console page lists of every command: its name, how it runs,
// whether it acts on the calling window, the window labels the access table
// lets call it, whether this build has it, and its arguments as the binder
// read them. The page gets it as a script put into every page, read-only:
// no command of its own.
#include <memory>
#include <string>

#include "commands/command_registry.hpp"
#include "context/command_access.hpp"
#include "core/json/json.hpp"
#include "shell/plugin.hpp"

namespace velmora::plugins {

// [{"name", "mode": "inline"|"task", "takesWindow", "available", "windows": [pattern...],
//   "arguments": [{"name", "type", "optional", "example"}...]}...]: the command
// table's commands in its order, then the plug-in operations ("plugin:NAME|OP")
// in theirs.
core::Json command_catalog(const commands::CommandRegistry& registry, const context::CommandAccessTable& access);

// The plug-in whose page script sets window.__velmoraCommandCatalog.
std::unique_ptr<shell::Plugin> make_command_catalog_plugin(const core::Json& catalog);

}  // namespace velmora::plugins
