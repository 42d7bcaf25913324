#pragma once
// Binds the legacy JSON library's commands (load_items, save_items,
// load_folders, save_folders) to their handlers. The stores themselves are
// storage's (storage/legacy_items.hpp, storage/legacy_folders.hpp); every
// folder list they load or save is mirrored into this library.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::library {

core::Result<void> bind_legacy_store_commands(commands::CommandRegistry& registry);

}  // namespace velmora::library
