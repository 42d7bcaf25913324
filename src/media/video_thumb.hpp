#pragma once
// A still of a local video for the front end: one frame near the start,
// 360 pixels wide, as a JPEG data URL. FFmpeg is taken from PATH.
#include <filesystem>
#include <string>

#include "core/clock.hpp"

#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::media {

// The command: `path` is a local path or a file or asset URL.
core::Result<std::string> get_video_thumb(const shell::AppHandle& app, const std::string& path);
// The same for a video path, the temporary name taken from `clock`.
core::Result<std::string> make_video_thumb(platform::ProcessTree& tree, const std::filesystem::path& video,
                                           const core::Clock& clock);

}  // namespace velmora::media
