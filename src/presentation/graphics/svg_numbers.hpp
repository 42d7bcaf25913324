#pragma once
// Numbers in SVG attribute values: the pieces of a value separated by white
// space or commas, each a decimal floating-point number.
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::presentation::graphics {

inline constexpr std::string_view kSvgNotANumberText = "SVG 滤镜参数必须为有限数值";
inline constexpr std::string_view kSvgOverBudgetText = "SVG 参数超出安全预算";

// One piece: an optional sign, digits with an optional fraction (digits on at
// least one side of the point), an optional exponent; or inf, infinity, nan
// in any letter case with an optional sign (the limits refuse those later).
// Too large a number reads as an infinity, too small a one as zero.
std::optional<double> parse_svg_number(std::string_view piece);

// The numbers of a value in order, split at Unicode white space and commas,
// empty pieces skipped; none when some piece is not a number.
std::optional<std::vector<double>> svg_number_tokens(std::string_view value);

// The numbers of a value, each finite, within ±limit and (when asked) not
// negative; at least one. A piece that is not a number fails with
// kSvgNotANumberText, every other breach with kSvgOverBudgetText.
core::Result<std::vector<double>> parse_svg_number_list(std::string_view value, double limit, bool non_negative);

}  // namespace velmora::presentation::graphics
