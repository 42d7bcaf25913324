// libFuzzer target: FFprobe's JSON answers as the media engines read them.
// Any crash, leak or undefined behaviour is a finding; so is a fact outside
// what the reader promises (a rate or duration that is not positive and
// finite, a frame count of 0, a verdict without its recommendation).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/video_facts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::media;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rate = parse_frame_rate(text); rate && !(*rate > 0)) std::abort();
  const auto info = parse_video_info(text);
  if (!info) return 0;
  if (info->duration_seconds && !(std::isfinite(*info->duration_seconds) && *info->duration_seconds > 0)) std::abort();
  if (info->fps && !(*info->fps > 0)) std::abort();
  if (info->frame_count && *info->frame_count == 0) std::abort();
  const auto check = parse_frame_rate_check(text, *info);
  if (!check) std::abort();  // the same text parsed once already
  if (check->is_vfr != check->recommended_fps.has_value()) std::abort();
  if (check->recommended_fps && *check->recommended_fps != 24.0 && *check->recommended_fps != 30.0) std::abort();
  return 0;
}
