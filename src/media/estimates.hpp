#pragma once
// How long an interpolation or an enhancement will take: a few frames cut
// from the middle of the video, run through the engine and the encoder with
// the job's own settings, timed and projected onto the whole video; a closed
// formula when the measurement fails. A Real-ESRGAN video estimate started
// with a progress id can be cancelled by that id.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "media/tool_runner.hpp"
#include "media/video_facts.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

struct CancelFields {
  bool cancelled = false;
  std::unique_ptr<RunningTool> running;
};
// The cancel state of one estimate; a broken lock refuses every later user.
using EstimateCancelState = core::Poisonable<CancelFields>;

// The tool run of a sample: run_hidden_process without a state; with one,
// polled every 80 ms and killed when the state is cancelled ("<label> 已取消").
core::Result<std::string> run_engine_speed_test(platform::ProcessTree& tree, const ToolCommand& command,
                                                std::string_view label,
                                                EstimateCancelState* cancel);

struct ExtractedSample {
  std::uint64_t frames = 0;
  double seconds = 0;
};
core::Result<ExtractedSample> extract_speed_test_frames(platform::ProcessTree& tree,
                                                       const std::filesystem::path& ffmpeg,
                                                        const std::filesystem::path& video,
                                                        const std::filesystem::path& folder, const VideoInfo& info,
                                                        std::uint64_t count, EstimateCancelState* cancel);

std::pair<double, double> estimate_rife_seconds(double duration, double width, double height, double working_fps,
                                                double output_fps, std::uint32_t multiplier, std::string_view mode,
                                                std::string_view quality, std::string_view output_format);
std::pair<double, double> estimate_realesrgan_seconds(double duration, double width, double height,
                                                      std::uint32_t scale, std::string_view resize_mode);
// The range around a measured total.
std::pair<double, double> measured_range(double total_seconds);

struct RifeEstimateRequest {
  std::string input_path;
  std::optional<std::uint32_t> factor;
  std::optional<std::string> model;
  std::optional<double> target_fps;
  std::optional<std::string> cfr_mode;
  std::optional<std::string> mode;
  std::optional<std::string> quality;
  std::optional<std::string> output_format;
  std::optional<std::string> progress_id;
};
core::Result<core::Json> get_rife_frame_interpolation_estimate(const shell::AppHandle& app,
                                                               const RifeEstimateRequest& request);

struct EnhancementEstimateRequest {
  std::string input_path;
  std::optional<std::string> media_type;
  std::optional<std::uint32_t> scale;
  std::optional<std::string> mode;
  std::optional<std::string> resize_mode;
  std::optional<std::string> output_format;
  std::optional<double> preview_seconds;
  std::optional<std::string> progress_id;
};
core::Result<core::Json> get_realesrgan_enhancement_estimate(const shell::AppHandle& app,
                                                             const EnhancementEstimateRequest& request);
core::Result<void> cancel_realesrgan_enhancement_estimate(const std::string& progress_id);

}  // namespace velmora::media
