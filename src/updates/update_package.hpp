#pragma once
// How an update run records in the update cache what it puts on disk: the
// package entry is in the state before its file is written, the installer
// folder right after it is created, so an interrupted update leaves entries
// the clean-up finds. Every operation that changes the state writes it.
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "core/random.hpp"
#include "core/result.hpp"
#include "updates/process_environment.hpp"
#include "updates/update_cache.hpp"

namespace velmora::updates {

// Letters, digits, "-", "." and "_" kept, anything else "_", at most 64
// characters; "unknown" for an empty text.
std::string sanitize_update_log_field(std::string_view text);

core::Result<void> clear_active_package(UpdateCache& cache);
core::Result<void> clear_active_installer_dir(UpdateCache& cache);
core::Result<void> clear_installer_temp_environment(UpdateCache& cache);

// downloaded/velmora-<version>-<16 hex>.update entered and made active; its
// path, or nothing (one "[update-cache] ..." line on `log`).
std::optional<std::filesystem::path> register_active_update_package(UpdateCache* cache, std::string_view version,
                                                                    core::Random& random, std::ostream& log);
// Writes the bytes to the registered path through a ".partial" twin.
core::Result<void> store_update_package(UpdateCache& cache, const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes);
// The package is handed to the installer: recorded for a later clean-up.
core::Result<void> mark_package_install_ready(UpdateCache& cache, const std::filesystem::path& path,
                                              std::string_view version);
// pending/velmora-installer-<version>-<16 hex>, created and made active.
core::Result<std::filesystem::path> prepare_installer_directory(UpdateCache& cache, std::string_view version,
                                                                core::Random& random);
// TEMP, TMP and TMPDIR as they are now, for the start-up of an instance the
// installer starts with its redirected environment.
core::Result<void> record_installer_temp_environment(UpdateCache& cache, const Environment& environment);

}  // namespace velmora::updates
