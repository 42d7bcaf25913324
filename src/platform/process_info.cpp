/*
 * Both functions read a /proc/self entry afresh on every call and share no state.
 */
#include "platform/process_info.hpp"

#include <fstream>
#include <system_error>

#include "platform/os_error.hpp"

namespace velmora::platform {

core::Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return core::fail(os_error_text(error));
  return path;
}

std::vector<std::string> current_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // Each argument ends in a NUL byte, so empty ones survive: "a\0\0b\0" gives "a", "" and "b".
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(std::move(arg));
  return args;
}

}  // namespace velmora::platform
