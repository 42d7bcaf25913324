#pragma once
// The check of a "save as" destination for a model or generated file: a
// complete path whose folder exists and lies outside every model version
// folder ("vuzer" below a chat output root), whose files must not change.
#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace velmora::storage {

// The canonical parent joined with the destination's file name, or the
// message for the user.
core::Result<std::filesystem::path> validate_save_as_target(const std::vector<std::filesystem::path>& output_roots,
                                                            const std::filesystem::path& destination);

}  // namespace velmora::storage
