#include "platform/program_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "platform/process_info.hpp"

namespace velmora::platform {

core::Result<void*> open_program_module(std::string_view file_name, std::string_view build_path,
                                        std::string_view what) {
  std::vector<std::filesystem::path> candidates;
  if (auto program = current_executable_path()) {
    const std::filesystem::path folder = program->parent_path();
    candidates.push_back(folder / "lib" / "velmora" / file_name);
    candidates.push_back(folder.parent_path() / "lib" / "velmora" / file_name);
  }
  candidates.emplace_back(build_path);
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = ::dlerror();
      return core::fail(std::string(what) + " cannot be loaded: " + (text ? text : "unknown error"));
    }
    return handle;
  }
  return core::fail(std::string(what) + " " + std::string(file_name) + " is not installed beside the program");
}

}  // namespace velmora::platform
