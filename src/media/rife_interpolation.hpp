#pragma once
// Raising a video's frame rate with the RIFE engine: constant-rate copy when
// its mode asks, frames out with FFmpeg, interpolated frames from the
// engine, encoded back with the source audio when wanted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

struct RifeRequest {
  std::string input_path;
  std::optional<std::uint32_t> factor;
  std::optional<std::string> model;
  std::optional<double> target_fps;
  std::optional<std::string> cfr_mode;
  std::optional<std::string> mode;
  std::optional<std::string> quality;
  std::optional<bool> keep_audio;
  std::optional<std::string> output_format;
  std::optional<std::string> progress_id;
};

// The rates a run works with, shared by the job and its estimate.
struct RifeRates {
  bool hd = false;
  std::uint32_t factor = 2;     // requested: 2, 3 or 4 (2 in the HD modes)
  double output_fps = 0;
  std::uint32_t multiplier = 2;  // ceil(output / source), 2 to 4
};
bool is_hd_mode(std::string_view mode);
std::uint32_t requested_factor(std::optional<std::uint32_t> factor, bool hd);
std::optional<double> valid_target_fps(std::optional<double> target);
RifeRates rife_rates(double source_fps, bool hd, std::uint32_t factor, std::optional<double> target);
// The model name: the mode's default, or the trimmed `model` argument in
// the normal mode when it is a plain folder name (not "", "." or "..", no
// slash); otherwise "rife-v4.6".
std::string rife_model_name(std::string_view mode, const std::optional<std::string>& model);
// The model folder: the name's folder in the engine folder when it exists, else "rife-v4.6".
std::filesystem::path rife_model_folder(const std::filesystem::path& engine_dir, const std::string& model);
// "mp4", "webm" or "mov".
std::string video_output_format_or_mp4(const std::optional<std::string>& text);
// The engine's quality arguments: "-j 2:2:2" fast, "-x" high.
void append_rife_quality(std::vector<std::string>& arguments, std::string_view quality);
// The codec arguments of an interpolated video.
std::vector<std::string> rife_encoder_arguments(std::string_view format, std::string_view quality);
// Frames to write for `count` source frames.
std::uint64_t target_frame_count(std::uint64_t count, double output_fps, double source_fps, std::uint32_t multiplier);
// The probed frame count, else fps x duration, else 1.
struct VideoInfo;
std::uint64_t estimated_frame_count(const VideoInfo& info);

core::Result<core::Json> run_rife_frame_interpolation(const shell::AppHandle& app, const RifeRequest& request);

}  // namespace velmora::media
