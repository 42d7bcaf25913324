/*
 * Weighs the variable first and the device nodes after it; the first sign that settles the answer
 * ends the search.
 */
#include "platform/graphics_devices.hpp"

#include <system_error>

namespace velmora::platform {

bool gl_drawn_in_software(const EnvLookup& env, const std::filesystem::path& devices) {
  if (auto forced = env("LIBGL_ALWAYS_SOFTWARE"); forced && !forced->empty() && *forced != "0") return true;
  std::error_code error;
  if (std::filesystem::exists(devices / "nvidiactl", error)) return false;
  // A missing or unreadable dri folder sets error, which ends the loop without a throw and counts
  // as no render node.
  for (std::filesystem::directory_iterator node(devices / "dri", error), end; !error && node != end;
       node.increment(error)) {
    if (node->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

}  // namespace velmora::platform
