#pragma once
// Where Blender is installed on this computer, found by a short probe run in
// a shell of its own, so that a folder on a hung network drive costs a killed
// process instead of a stuck thread. Blender itself is never started.
#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::harness {

inline constexpr std::string_view kBlenderNotFoundText =
    "没有在 PATH 或已登记的安装目录找到 Blender。便携版可使用用户指定的程序路径。";
inline constexpr std::string_view kBlenderProbeTimedOutText = "查找 Blender 超时";
inline constexpr std::string_view kBlenderProbeFailedText = "无法读取 Blender 安装信息";

struct BlenderProbe {
  std::filesystem::path shell;
  // Tried in order; the first executable regular file wins.
  std::vector<std::filesystem::path> candidates;
  // Then, folder by folder, the newest "blender*/blender" inside it.
  std::vector<std::filesystem::path> release_folders;
  std::chrono::milliseconds limit{0};
};

// The places of the platform table for this environment: PATH's absolute
// entries, then the packaged and home installs, then the release folders.
BlenderProbe blender_probe_for(const platform::EnvLookup& env, std::chrono::milliseconds limit);

// {"executable": path} or {"detail": kBlenderNotFoundText, "executable": null};
// the probe's failures as texts (the probe is killed when its time runs out).
// The probe is started on `tree`.
core::Result<core::Json> locate_blender(platform::ProcessTree& tree, const BlenderProbe& probe);

}  // namespace velmora::harness
