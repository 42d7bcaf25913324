#pragma once
// Where the harness runtime lies: the folder "h" of the application's
// resources, holding the worker script and its Node.js executable.
#include <filesystem>
#include <optional>

namespace velmora::conversations {

// The runtime folder, or nothing when it, the worker script or the Node.js
// executable is missing (or one of them is not a regular file). Checked anew
// at every call, so a runtime added while the application runs is noticed.
std::optional<std::filesystem::path> locate_harness_runtime(const std::filesystem::path& resource_dir);

}  // namespace velmora::conversations
