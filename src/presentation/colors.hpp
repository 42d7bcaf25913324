#pragma once
// The colour rule for every user-given colour, the readable text colour on a
// background, and the DrawingML fill of an optional colour.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::presentation {

inline constexpr std::string_view kColorMessage = "color must be six hexadecimal digits, optionally prefixed with #";

// Six upper-case hexadecimal digits without "#".
core::Result<std::string> normalize_hex_color(std::string_view text);
// "172033" when dark text contrasts at least as well as white, else "FFFFFF".
std::string_view contrast_text_color(std::string_view hex);
std::string solid_fill_xml(const std::optional<std::string>& color, double opacity);

}  // namespace velmora::presentation
