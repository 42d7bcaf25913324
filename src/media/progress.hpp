#pragma once
// The progress event of every long media job, `rife-engine-progress`, and
// the runner that reports a tool's progress by counting the image files it
// writes into a folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "media/tool_runner.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

inline constexpr std::string_view kProgressEvent = "rife-engine-progress";
// How often the watcher of a frame-writing tool counts.
inline constexpr std::chrono::milliseconds kFrameWatchInterval{240};

using ProgressId = std::optional<std::string>;

// Sends nothing without an id, or with one that is blank; never fails.
void emit_rife_engine_progress(const shell::AppHandle& app, const ProgressId& id, std::string_view stage,
                               std::string_view label, std::uint64_t loaded, std::uint64_t total);

// The number of PNG, JPEG and WebP files in a folder (by extension, any
// case); "读取视频帧目录失败: " and the system's text when it cannot be listed.
core::Result<std::uint64_t> count_frame_images(const std::filesystem::path& folder);

struct FrameWatch {
  ProgressId id;
  std::string stage;
  std::string label;
  std::filesystem::path folder;
  std::uint64_t expected_total = 0;
};

// run_hidden_process, reporting the frames counted in `watch.folder` while
// the tool runs (0 of total first, changes as they happen, the final count
// last). Without an id or an expected total it is run_hidden_process alone.
core::Result<std::string> spawn_enhancement_worker(const shell::AppHandle& app, const ToolCommand& command,
                                                   std::string_view label, const FrameWatch& watch);

}  // namespace velmora::media
