/*
 * Resolves a shared object's path from folders around the running executable, falls back to the
 * bare name, and turns a failed dlopen into an error text.
 */
#include "platform/program_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "platform/process_info.hpp"

namespace velmora::platform {

core::Result<void*> open_program_module(std::string_view file_name, std::string_view what) {
  std::vector<std::filesystem::path> candidates;
  if (auto program = current_executable_path()) {
    const std::filesystem::path folder = program->parent_path();
    candidates.push_back(folder / "lib" / "velmora" / file_name);
    // For a program in /a/bin, /a/bin/lib/velmora is tried first, then /a/lib/velmora.
    candidates.push_back(folder.parent_path() / "lib" / "velmora" / file_name);
  }
  // A bare name last: the loader's search path (the test programs' run path).
  std::filesystem::path chosen = file_name;
  for (const std::filesystem::path& candidate : candidates) {
    // With an error_code, a candidate that cannot be examined is passed over instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      chosen = candidate;
      break;
    }
  }
  void* handle = ::dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A path still without a folder means neither candidate matched and the loader's own search
  // failed too.
  if (!handle && !chosen.has_parent_path()) {
    return core::fail(std::string(what) + " " + std::string(file_name) +
                      " is not installed beside the program (lib/velmora, or ../lib/velmora from its folder)");
  }
  if (!handle) {
    const char* text = ::dlerror();
    return core::fail(std::string(what) + " cannot be loaded: " + (text ? text : "unknown error"));
  }
  return handle;
}

}  // namespace velmora::platform
