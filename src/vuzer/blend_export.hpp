#pragma once
// A revision's GLB scene converted into a Blender file: Blender found by
// BLENDER_BIN, else on PATH, else at the platform's packaged places, run in
// the background with a fixed import-and-save script in a private work
// folder, its result checked for the ".blend" header and moved into place.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::vuzer {

inline constexpr std::string_view kBlenderHint =
    "请安装带 glTF 导入器的 Blender（支持 Steam 版），或将 BLENDER_BIN 设为 Blender 可执行文件的绝对路径。";
inline constexpr std::string_view kBlenderVariable = "BLENDER_BIN";

struct BlenderLimits {
  std::chrono::milliseconds time_limit{120'000};
};

std::optional<std::filesystem::path> validate_blender_candidate(const std::filesystem::path& candidate);
core::Result<std::filesystem::path> locate_blender(const platform::EnvLookup& env);

// Blocking: runs Blender to its end (killed at the deadline), started on `tree`.
core::Result<void> convert_glb_to_blend(platform::ProcessTree& tree, const std::filesystem::path& glb,
                                        const std::filesystem::path& output,
                                        const platform::EnvLookup& env, core::Random& random,
                                        const BlenderLimits& limits = {});

}  // namespace velmora::vuzer
