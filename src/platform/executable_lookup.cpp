/*
 * Walks a colon-separated folder list and returns the first regular file that the process may
 * execute. The list is the caller's, $PATH, or for find_system_program the fixed system folders.
 */
#include "platform/executable_lookup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmora::platform {

std::optional<std::filesystem::path> find_executable_in_path(std::string_view name,
                                                             std::optional<std::string_view> search_path) {
  // A slash could lead out of the listed folders; an absolute name would even replace `dir` when
  // the two are joined below.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view path_list;
  // A given but empty list finds nothing; it does not fall back to $PATH.
  if (search_path) {
    path_list = *search_path;
  } else if (const char* env = std::getenv("PATH")) {
    path_list = env;
  }
  while (!path_list.empty()) {
    const auto colon = path_list.find(':');
    const std::string_view dir = path_list.substr(0, colon);
    path_list = colon == std::string_view::npos ? std::string_view() : path_list.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean the working directory: never trusted
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    // Folders usually carry the execute bit too, so access alone would accept them.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string system_program_path() {
#ifdef VELMORA_SYSTEM_PATH_STAND_INS
  if (const char* stand_ins = std::getenv("VELMORA_TEST_SYSTEM_PATH")) return stand_ins;
#endif
  return std::string(kSystemProgramPath);
}

std::optional<std::filesystem::path> find_system_program(std::string_view name) {
  return find_executable_in_path(name, system_program_path());
}

}  // namespace velmora::platform
