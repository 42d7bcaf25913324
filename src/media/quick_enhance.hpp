#pragma once
// Improving a video without an AI engine: one FFmpeg run that denoises,
// sharpens, lifts contrast and saturation, optionally doubles the size and
// re-encodes (the NVIDIA encoder when FFmpeg offers it, with one CPU retry).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "media/tool_runner.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

struct QuickEncodeJob {
  std::filesystem::path ffmpeg;
  std::filesystem::path source;
  bool keep_audio = true;
  std::string filter;
  std::string output_format;
  std::filesystem::path output;
};

std::string quick_enhance_filter(std::uint32_t scale);
ToolCommand build_quick_enhance_ffmpeg_args(const QuickEncodeJob& job, std::string_view encoder);
bool encoders_list_has_nvenc(std::string_view listing);

struct QuickEnhanceRequest {
  std::string input_path;
  std::optional<std::uint32_t> scale;
  std::optional<bool> keep_audio;
  std::optional<std::string> output_format;
  std::optional<std::string> progress_id;
};

core::Result<core::Json> run_ffmpeg_quick_video_enhancement(const shell::AppHandle& app,
                                                            const QuickEnhanceRequest& request);

}  // namespace velmora::media
