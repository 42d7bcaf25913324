#pragma once
// Starting another program: always from an argument vector, never through a
// shell, so no argument can change what runs.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace velmora::platform {

// Starts `program` with `arguments` (not including the program itself) and
// does not wait for it; the child is reaped in the background when it ends.
// Fails with the system's error text when the program cannot be started.
core::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace velmora::platform
