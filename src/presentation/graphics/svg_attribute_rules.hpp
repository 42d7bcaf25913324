#pragma once
// The value rules of single SVG attributes, by attribute name. Most apply
// only on filter elements; every rule accepts the value unchanged or gives
// the one message that refuses the document.
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace velmora::presentation::graphics {

inline constexpr std::string_view kSvgPaintOrderText = "SVG paint-order 仅支持 normal 或 fill/stroke/markers 的排列";

// The bytes of ids and filter result names: ASCII letters, digits, "-", "_".
bool is_svg_name_byte(char c);

// `filter`, or a name of at least two characters beginning with `fe`.
bool is_filter_primitive(std::string_view element);

// Accepts `value` when it equals one of `keywords`, else
// "SVG {attribute} 的值不受支持".
core::Result<void> check_svg_keyword(std::string_view value, std::string_view attribute,
                                     std::span<const std::string_view> keywords);

// True when some token is not exactly `fill`, `stroke` or `markers`; false
// for no tokens.
bool has_invalid_paint_order_token(std::span<const std::string_view> tokens);

// `normal`, or one to three distinct white-space-separated tokens that
// has_invalid_paint_order_token accepts.
bool is_valid_paint_order(std::string_view value);

// The rule of `attribute` on `element` for the decoded `value`; attributes
// without a rule pass.
core::Result<void> check_svg_attribute_value(std::string_view attribute, std::string_view element,
                                             std::string_view value);

}  // namespace velmora::presentation::graphics
