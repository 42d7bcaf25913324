#pragma once
// Probing a video with FFprobe, judging its frame rate and converting it to
// a constant frame rate with FFmpeg when its mode asks for one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "media/progress.hpp"
#include "media/video_facts.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::media {

core::Result<VideoInfo> probe_video_info(platform::ProcessTree& tree, const std::filesystem::path& ffprobe,
                                         const std::filesystem::path& video);
core::Result<FrameRateCheck> detect_frame_rate_stability(platform::ProcessTree& tree,
                                                         const std::filesystem::path& ffprobe,
                                                         const std::filesystem::path& video);

// "auto", "auto-ai", "24", "30" or "off".
std::string normalize_cfr_mode(const std::optional<std::string>& text);
std::optional<double> needs_cfr_normalization(std::string_view mode, const FrameRateCheck& check);
// The tolerance under which a video already has its target rate.
double cfr_tolerance(std::string_view mode);

struct CfrNormalizationResult {
  std::string output_path;
  bool converted = false;
  bool is_vfr = false;
  std::optional<double> source_fps;
  std::optional<double> normalized_fps;
  std::string reason;
  std::filesystem::path output;  // the file to use from now on
};
core::Json cfr_result_json(const CfrNormalizationResult& result);

struct CfrJob {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  std::filesystem::path input;
  std::string mode;
  std::filesystem::path output;
  ProgressId progress_id;
};
core::Result<CfrNormalizationResult> normalize_video_cfr(const shell::AppHandle& app, const CfrJob& job);

// The command: tools, input check, output name, conversion.
core::Result<core::Json> normalize_video_cfr_if_needed(const shell::AppHandle& app, const std::string& input_path,
                                                       const std::optional<std::string>& mode,
                                                       const std::optional<std::string>& progress_id);

// A JSON number, or null when absent or not finite.
core::Json number_or_null(const std::optional<double>& value);

}  // namespace velmora::media
