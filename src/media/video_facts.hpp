#pragma once
// What FFprobe says about a video, read from its JSON output: the facts of
// the first video stream, and the frame timing of its first packets with the
// verdict on a variable frame rate. Pure functions over text from outside
// (fuzzed: tests/fuzz/video_probe_fuzz.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::media {

struct VideoInfo {
  std::optional<double> duration_seconds;
  std::optional<double> fps;
  std::optional<std::uint64_t> frame_count;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

struct FrameRateCheck {
  std::optional<double> average_fps;
  std::optional<double> nominal_fps;
  std::optional<double> duration_seconds;
  std::optional<std::uint64_t> frame_count;
  std::optional<double> recommended_fps;
  std::string reason;
  std::uint64_t sample_count = 0;
  bool intervals_unstable = false;
  bool is_vfr = false;
};

// "30000/1001", "25", ... greater than 0; nothing for "0/0", "abc", "25/0".
std::optional<double> parse_frame_rate(std::string_view text);
// A decimal number as FFprobe writes one (optional sign, digits, point, exponent).
std::optional<double> parse_decimal(std::string_view text);

// The video probe's output; "解析 FFprobe 视频信息失败: " and the reader's
// message when it is not JSON.
core::Result<VideoInfo> parse_video_info(std::string_view json_text);

// The timing probe's output read against the video's facts.
core::Result<FrameRateCheck> parse_frame_rate_check(std::string_view json_text, const VideoInfo& info);

// True when at least 3 of 12 or more packet durations stray more than 5 %
// from the median and they make up more than 8 % of them.
bool intervals_unstable(std::vector<double> samples);

}  // namespace velmora::media
