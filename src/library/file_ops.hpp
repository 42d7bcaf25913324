#pragma once
// The plain file tests and the byte copy the library's backups use; reads,
// folder creation and atomic writes come from src/storage.
#include <filesystem>

#include "core/result.hpp"

namespace velmora::library {

// Copies byte for byte, replacing an existing target; the system's error text.
core::Result<void> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);
// True when the path's metadata can be read (a dangling link counts as absent).
bool path_exists(const std::filesystem::path& path);
// True for a regular file (links followed); false on any error.
bool is_file(const std::filesystem::path& path);

}  // namespace velmora::library
