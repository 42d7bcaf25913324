#pragma once
// What the running process knows about itself.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace velmora::platform {

// The full path of the running executable (/proc/self/exe); the system's
// error text when it cannot be read.
core::Result<std::filesystem::path> current_executable_path();

// The process's command line, program path first (/proc/self/cmdline);
// empty when it cannot be read.
std::vector<std::string> current_process_arguments();

}  // namespace velmora::platform
