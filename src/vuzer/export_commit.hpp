#pragma once
// Puts a finished export at the user's destination: a temporary file beside
// it, flushed, then renamed over it. The destination holds its old content
// or the whole new file, never part of one; an empty export is refused.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::vuzer {

core::Result<void> commit_export_bytes(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                                       core::Random& random);

// Copies `produced` over the destination the same way; afterwards the work
// folder is removed (unless `keep_work_dir`), whatever the outcome.
core::Result<void> commit_export_file(const std::filesystem::path& produced, const std::filesystem::path& destination,
                                      const std::filesystem::path& work_dir, bool keep_work_dir, core::Random& random);

}  // namespace velmora::vuzer
