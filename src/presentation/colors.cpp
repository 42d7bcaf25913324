/*
 * Normalizes user-given colours to six upper-case hex digits, picks a dark or white text colour by
 * background luminance, and writes fill XML. The three steps share no state, and the last two take
 * their colour as it is, so callers normalize first.
 */
#include "presentation/colors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace velmora::presentation {
namespace {

bool is_hex_digit(char c) { return core::hex_digit_value(c) >= 0; }

// A channel that is too short or not hexadecimal uses its own fallback, so the other channels
// still count.
double linear_channel(std::string_view hex, std::size_t at, int fallback) {
  int value = fallback;
  if (hex.size() >= at + 2 && is_hex_digit(hex[at]) && is_hex_digit(hex[at + 1]))
    value = core::hex_digit_value(hex[at]) * 16 + core::hex_digit_value(hex[at + 1]);
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

core::Result<std::string> normalize_hex_color(std::string_view text) {
  std::string_view digits = core::trim_unicode(text);
  if (digits.starts_with('#')) digits.remove_prefix(1);
  if (digits.size() != 6 || !std::ranges::all_of(digits, is_hex_digit)) return core::fail(std::string(kColorMessage));
  return core::ascii_upper(digits);
}

std::string_view contrast_text_color(std::string_view hex) {
  const double luminance = 0.2126 * linear_channel(hex, 0, 0x25) + 0.7152 * linear_channel(hex, 2, 0x63) +
                           0.0722 * linear_channel(hex, 4, 0xEB);
  // The two ratios meet at a luminance of about 0.179; a tie goes to the dark text.
  return (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? "172033" : "FFFFFF";
}

std::string solid_fill_xml(const std::optional<std::string>& color, double opacity) {
  if (!color) return "<a:noFill/>";
  const double scaled = std::round(opacity * 100000.0);
  // NaN becomes fully transparent; 0.5 gives 50000, and 100000 or more omits the alpha element.
  const auto alpha = std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 4294967295.0);
  if (alpha < 100000.0)
    return "<a:solidFill><a:srgbClr val=\"" + *color + "\"><a:alpha val=\"" +
           std::to_string(static_cast<std::uint64_t>(alpha)) + "\"/></a:srgbClr></a:solidFill>";
  return "<a:solidFill><a:srgbClr val=\"" + *color + "\"/></a:solidFill>";
}

}  // namespace velmora::presentation
