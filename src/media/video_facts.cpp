/*
 * Turns FFprobe's JSON text into a VideoInfo and a FrameRateCheck. Both readers go through
 * parse_probe and then through small lookups that pass absence along, so a missing or odd field
 * leaves an empty optional, while oversized or malformed JSON is an error. parse_video_info comes
 * first, as its result supplies the duration, the frame count and a fallback average to
 * parse_frame_rate_check. The variable rate verdict joins two independent tests: average against
 * nominal rate, and the spread of packet durations.
 */
#include "media/video_facts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"

namespace velmora::media {
namespace {

// FFprobe's answers are small; a larger one is not worth reading.
constexpr std::size_t kMaxProbeJsonBytes = 8u << 20;

// Accepting null lets lookups be chained: without a first stream, member(stream, "width") is
// simply null and the field stays empty.
const core::Json* member(const core::Json* object, std::string_view key) {
  return object ? core::json_find(*object, key) : nullptr;
}

// The view points into the JSON value, so the parsed document must outlive it.
std::optional<std::string_view> text_of(const core::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// The pointer refers into `top` and is valid only as long as that document. Missing, empty or
// non-object streams give null.
const core::Json* first_stream(const core::Json& top) {
  const core::Json* streams = member(&top, "streams");
  if (!streams || !streams->is_array() || streams->empty() || !(*streams)[0].is_object()) return nullptr;
  return &(*streams)[0];
}

// Takes JSON integers only; "1920" as text or 1920.0 gives nothing. The range is tested before the
// cast, since 4294967296 would otherwise wrap to 0.
std::optional<std::uint32_t> dimension(const core::Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= std::numeric_limits<std::uint32_t>::max() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n))
                                                          : std::nullopt;
  }
  const auto n = value->get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Accepts a JSON integer or decimal text, as FFprobe writes nb_frames as a string. "250" and
// "+250" give 250; "N/A", a negative or an empty text gives nothing.
std::optional<std::uint64_t> frame_count_of(const core::Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  auto text = text_of(value);
  if (!text) return std::nullopt;
  std::string_view digits = core::trim_unicode(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars stops at the first foreign character and still reports success, so without this
  // test "12abc" would count as 12. Digits too many for 64 bits are caught by its error code
  // below.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc()) return std::nullopt;
  return n;
}

// The size is tested before parsing, so an oversized text does not reach the parser. Both failures
// carry the caller's prefix.
core::Result<core::Json> parse_probe(std::string_view text, std::string_view prefix) {
  if (text.size() > kMaxProbeJsonBytes) return core::fail(std::string(prefix) + "output too large");
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(std::string(prefix) + parsed.error());
  return std::move(*parsed);
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes a minus but no plus sign, so a single plus is removed by hand; "++5" is
  // refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12.5s" is no number. "inf" and "nan" do parse, which is
  // why the duration readers also test isfinite.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_frame_rate(std::string_view text) {
  text = core::trim_unicode(text);
  if (text.empty() || text == "0/0") return std::nullopt;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto numerator = parse_decimal(core::trim_unicode(text.substr(0, slash)));
    const auto denominator = parse_decimal(core::trim_unicode(text.substr(slash + 1)));
    // Written as !(x > 0) rather than x <= 0 so that NaN is refused too. "30000/1001" passes and
    // gives about 29.97.
    if (!numerator || !denominator || !(*numerator > 0) || !(*denominator > 0)) return std::nullopt;
    const double rate = *numerator / *denominator;
    // Dividing a tiny value by a huge one can underflow to 0, which is not a rate.
    return rate > 0 ? std::optional<double>(rate) : std::nullopt;
  }
  const auto value = parse_decimal(text);
  return value && *value > 0 ? value : std::nullopt;
}

core::Result<VideoInfo> parse_video_info(std::string_view json_text) {
  auto top = parse_probe(json_text, "解析 FFprobe 视频信息失败: ");
  VELMORA_TRY(top);
  VideoInfo info;
  if (!top->is_object()) return info;
  const core::Json* stream = first_stream(*top);
  const core::Json* format = member(&*top, "format");
  info.width = dimension(member(stream, "width"));
  info.height = dimension(member(stream, "height"));
  if (auto rate = text_of(member(stream, "avg_frame_rate"))) info.fps = parse_frame_rate(*rate);
  std::optional<double> duration;
  if (auto text = text_of(member(stream, "duration"))) duration = parse_decimal(*text);
  // The container's duration stands in when the stream has none or gives text such as "N/A".
  if (!duration) {
    if (auto text = text_of(member(format, "duration"))) duration = parse_decimal(*text);
  }
  if (duration && std::isfinite(*duration) && *duration > 0) info.duration_seconds = duration;
  info.frame_count = frame_count_of(member(stream, "nb_frames"));
  // A reported count of 0 is treated as unknown, which lets the estimate below replace it.
  if (info.frame_count == 0u) info.frame_count.reset();
  // Estimates the count from duration and rate: 10.01 s at 25 fps is 250.25, rounded to 250. A
  // product below 1 leaves the count unknown.
  if (!info.frame_count && info.duration_seconds && info.fps) {
    const double product = std::round(*info.duration_seconds * *info.fps);
    if (product >= 1) {
      // The literal is 2^64, the first double beyond the range. Casting such a value to uint64 is
      // undefined, so it is capped at the maximum.
      info.frame_count = product >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(product);
    }
  }
  return info;
}

// Takes its own copy because sorting changes the order. Both limits must be met: 3 outliers in 40
// are 7.5 % and pass as stable, 4 in 40 are 10 % and do not.
bool intervals_unstable(std::vector<double> samples) {
  if (samples.size() < 12) return false;
  std::sort(samples.begin(), samples.end());
  // For an even count this is the upper of the two middle values. The floor keeps the division
  // below from dividing by zero.
  const double median = std::max(samples[samples.size() / 2], 0.000001);
  std::size_t outliers = 0;
  for (const double sample : samples) {
    if (std::abs(sample - median) / median > 0.05) ++outliers;
  }
  return outliers >= 3 && static_cast<double>(outliers) / static_cast<double>(samples.size()) > 0.08;
}

core::Result<FrameRateCheck> parse_frame_rate_check(std::string_view json_text, const VideoInfo& info) {
  auto top = parse_probe(json_text, "解析 FFprobe 帧率检测失败: ");
  VELMORA_TRY(top);
  FrameRateCheck check;
  std::vector<double> samples;
  if (top->is_object()) {
    const core::Json* stream = first_stream(*top);
    if (auto rate = text_of(member(stream, "avg_frame_rate"))) check.average_fps = parse_frame_rate(*rate);
    if (auto rate = text_of(member(stream, "r_frame_rate"))) check.nominal_fps = parse_frame_rate(*rate);
    if (const core::Json* packets = member(&*top, "packets"); packets && packets->is_array()) {
      for (const core::Json& packet : *packets) {
        if (!packet.is_object()) continue;
        auto text = text_of(core::json_find(packet, "duration_time"));
        if (!text) continue;
        auto value = parse_decimal(*text);
        if (value && std::isfinite(*value) && *value > 0) samples.push_back(*value);
      }
    }
  }
  if (!check.average_fps) check.average_fps = info.fps;
  check.duration_seconds = info.duration_seconds;
  check.frame_count = info.frame_count;
  // Counted before the samples are moved away on the next line.
  check.sample_count = samples.size();
  check.intervals_unstable = intervals_unstable(std::move(samples));
  // The rates may differ by 1.5 % of the average or 0.35, whichever is larger. An average of 29.97
  // against 30 is within 0.45; 24 against 30 exceeds 0.36 and is a mismatch. With either rate
  // unknown there is no mismatch.
  const bool mismatch = check.average_fps && check.nominal_fps &&
                        std::abs(*check.average_fps - *check.nominal_fps) >
                            std::max(0.015 * std::abs(*check.average_fps), 0.35);
  check.is_vfr = mismatch || check.intervals_unstable;
  if (check.is_vfr) {
    const double average = check.average_fps.value_or(24.0);
    // An average from 29 to 31 goes to 30; any other, 60 or an unknown one included, goes to 24.
    check.recommended_fps = average >= 29 && average <= 31 ? 30.0 : 24.0;
  }
  check.reason = mismatch && check.intervals_unstable ? "平均帧率与标称帧率不一致，且相邻帧时间间隔不稳定"
                 : mismatch                           ? "平均帧率与标称帧率差异明显"
                 : check.intervals_unstable           ? "相邻帧时间间隔不稳定，检测到 VFR"
                                                      : "帧率与相邻帧时间间隔稳定，可跳过 CFR 转换";
  return check;
}

}  // namespace velmora::media
