#pragma once
// What every operation of the file-system plug-in shares: the paths it may
// touch and the forms its data arrives in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "commands/arm.hpp"
#include "plugins/plugin_operations.hpp"

namespace velmora::plugins {

// What a page may read or write in one call, so one call cannot fill the memory.
inline constexpr std::uintmax_t kMaxPluginFileBytes = std::uintmax_t{64} * 1024 * 1024;

// The call's "path" inside the plug-in's scope: the application's data
// folder, its local data folder and everything below them, plus the paths
// the person chose in the save dialog. The path is absolute, or relative to
// the folder numbered by "options"."baseDir" (never leaving it). Anything
// else is refused with "forbidden path: " + the path as given.
core::Result<std::filesystem::path> fs_scoped_path(const commands::Arm& arm, const commands::PathArg& path,
                                                   const std::optional<core::Json>& options);

// The call's "data": text (its UTF-8 bytes) or a list of byte values.
core::Result<std::vector<std::uint8_t>> fs_data_bytes(const commands::Arm& arm, const std::optional<core::Json>& data);

}  // namespace velmora::plugins
