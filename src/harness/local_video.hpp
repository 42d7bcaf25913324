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

namespace velmora::harness {

inline constexpr std::string_view kNoVideoTrackText = "这个 MP4 没有有效的视频轨道，请检查渲染和编码是否完成。";
inline constexpr std::chrono::milliseconds kFreshnessSlack{2000};

// {"media":[{"name","path","type":"video"}],"source":"local-render"}, or the
// text of the first check that fails. `now` is the current system time.
core::Result<core::Json> check_video_deliverable(const std::filesystem::path& workspace, std::string_view relative,
                                                 std::uint64_t started_at_ms,
                                                 std::chrono::system_clock::time_point now);

// {"ffmpeg": path or null, "outputFormat":"mp4", "python": path or null},
// looked up in the directories of `search_path` (relative entries skipped).
core::Json local_video_environment(const std::optional<std::string>& search_path);

}  // namespace velmora::harness
