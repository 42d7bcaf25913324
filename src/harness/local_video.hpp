#pragma once
// Checking a video the harness rendered in the workspace before the chat
// shows it: a fresh MP4 inside the workspace with a real video track.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::harness {

inline constexpr std::string_view kNoVideoTrackText = "这个 MP4 没有有效的视频轨道，请检查渲染和编码是否完成。";
inline constexpr std::chrono::milliseconds kFreshnessSlack{2000};

// {"media":[{"name","path","type":"video"}],"source":"local-render"}, or the
// text of the first check that fails. `now` is the current system time.
core::Result<core::Json> check_video_deliverable(const std::filesystem::path& workspace,
                                                 const platform::KeptFromChildren& kept, std::string_view relative,
                                                 std::uint64_t started_at_ms,
                                                 std::chrono::system_clock::time_point now);

// The media engines' own copy of an FFmpeg tool ("ffmpeg", "ffprobe"):
// <program folder>/engines/media-tools/<package>/bin/<tool>. Only the path
// is built; the executable's own path is the error when it cannot be read.
core::Result<std::filesystem::path> ffmpeg_tools_executable(std::string_view tool);

// {"ffmpeg": path or null, "outputFormat":"mp4", "python": path or null},
// looked up in the directories of `search_path` (relative entries skipped);
// ffmpeg falls back to `bundled_ffmpeg` when that is a regular file.
core::Json local_video_environment(const std::optional<std::string>& search_path,
                                   const std::optional<std::filesystem::path>& bundled_ffmpeg);

}  // namespace velmora::harness
