#pragma once
// Sharpening and upscaling with the Real-ESRGAN engine: the shared option
// normalisers, the result record, and the video job (frames out, the engine
// over the whole folder at its native 4x, one encode to the wanted size).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "storage/logs.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

// How a video job runs the engine, as its log lines (the run's and the
// estimate's) say: one batch over the frames' folder at the engine's native
// 4x, `scale` the size wanted, a preview or the whole video.
void add_realesrgan_run_fields(storage::LogFields& fields, std::uint32_t scale, bool preview);

// "anime" or "general"; "keep" or "upscale".
std::string enhancement_model_or_general(const std::optional<std::string>& text);
std::string enhancement_mode_or_upscale(const std::optional<std::string>& text);
// "realesr-animevideov3" for anime, else "realesrgan-x4plus".
std::string realesrgan_model(const std::string& kind);
// 4 only for 4, else 2.
std::uint32_t enhancement_scale(std::optional<std::uint32_t> scale);
// A preview length clamped to 3..5 seconds, when the value counts at all.
std::optional<double> preview_seconds(std::optional<double> value);
// The "-vf" filter of the encode, or nothing for the engine's own 4x size.
std::optional<std::string> realesrgan_scale_filter(const std::string& resize_mode, std::uint32_t scale,
                                                   std::optional<std::uint32_t> width,
                                                   std::optional<std::uint32_t> height);

struct EnhancementResult {
  std::string output_path;
  std::string engine_dir;
  std::uint32_t scale = 2;
  std::string mode;
  std::string resize_mode;
  std::string output_format;
  std::optional<double> fps;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool preview = false;
  std::optional<double> processed_duration;
};
core::Json enhancement_result_json(const EnhancementResult& result);

struct RealesrganVideoRequest {
  std::string input_path;
  std::optional<std::uint32_t> scale;
  std::optional<std::string> mode;
  std::optional<std::string> resize_mode;
  std::optional<bool> keep_audio;
  std::optional<std::string> output_format;
  std::optional<double> preview_seconds;
  std::optional<std::string> progress_id;
};

core::Result<core::Json> run_realesrgan_video_enhancement(const shell::AppHandle& app,
                                                          const RealesrganVideoRequest& request);

}  // namespace velmora::media
