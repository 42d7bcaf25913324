#pragma once
// Puts a finished export at the user's destination: a temporary file beside
// it, flushed, then renamed over it. The destination holds its old content
// or the whole new file, never part of one; an empty export is refused.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::vuzer {

// The destination is the user's: never among what `kept` holds.
core::Result<void> commit_export_bytes(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                                       const platform::KeptFromChildren& kept, core::Random& random);

// Copies `produced` over the destination the same way; afterwards the work
// folder is removed (unless `keep_work_dir`), whatever the outcome.
core::Result<void> commit_export_file(const std::filesystem::path& produced, const std::filesystem::path& destination,
                                      const std::filesystem::path& work_dir, bool keep_work_dir,
                                      const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::vuzer
