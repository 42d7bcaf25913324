#pragma once
// Sharpening and enlarging one image with the Real-ESRGAN engine, which
// always works at 4x; the wanted size (2x, 4x or the source's own) comes
// from resizing its output. The source is never written to.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "media/enhancement_image.hpp"
#include "media/tool_runner.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::media {

inline constexpr std::chrono::seconds kImageEngineTimeLimit{90};
inline constexpr std::chrono::milliseconds kEnginePollInterval{80};

std::string image_output_format_or_png(const std::optional<std::string>& text);
// Each side times f = min(S / longer side, sqrt(P / pixels), 1), floored;
// unchanged when f >= 0.999.
ImageDimensions fit_image_size(ImageDimensions size, double side_limit, double pixel_limit);
// The final size and the engine's input size of a source.
core::Result<ImageDimensions> enhanced_target_size(ImageDimensions source, std::string_view resize_mode,
                                                   std::uint32_t scale);
ImageDimensions engine_input_size(ImageDimensions source);
std::string engine_failure_message(std::string_view failure);
std::string engine_output_error(std::string_view text);

// The engine run: polled every 80 ms, ended after `limit` ("<label> 超时").
core::Result<std::string> run_engine_with_limit(platform::ProcessTree& tree, const ToolCommand& command,
                                                std::string_view label,
                                                std::chrono::milliseconds limit);

struct ImageEnhancementRequest {
  std::string input_path;
  std::optional<std::uint32_t> scale;
  std::optional<std::string> mode;
  std::optional<std::string> resize_mode;
  std::optional<std::string> output_format;
  std::optional<std::string> progress_id;
};

core::Result<core::Json> image_enhancement_job(const shell::AppHandle& app, const ImageEnhancementRequest& request);

}  // namespace velmora::media
