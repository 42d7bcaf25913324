#pragma once
// Whether this machine draws GL on its processor only (Mesa's llvmpipe):
// no device a GPU driver opens, or Mesa told to draw in software.
#include <filesystem>

#include "platform/known_folders.hpp"

namespace velmora::platform {

// True when `devices` (the system's /dev) holds no DRM render node
// (dri/renderD*) and no NVIDIA control device (nvidiactl), or when
// LIBGL_ALWAYS_SOFTWARE is set to anything but "" or "0".
bool gl_drawn_in_software(const EnvLookup& env, const std::filesystem::path& devices = "/dev");

}  // namespace velmora::platform
