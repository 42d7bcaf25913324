/*
 * Checks one SVG attribute value at a time. check_svg_attribute_value picks the rule by attribute
 * name and, for many attributes, by element, then hands the value to a number, name, keyword or
 * paint-order check. The number checks rely on parse_svg_number_list for reading and limits and
 * add their own rules on how many numbers may stand there. Nothing is kept between calls, so a
 * rule cannot depend on other attributes.
 */
#include "presentation/graphics/svg_attribute_rules.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/utf8_units.hpp"
#include "presentation/graphics/svg_numbers.hpp"

namespace velmora::presentation::graphics {
namespace {

using namespace std::string_view_literals;

constexpr std::array kBlendModes = {"normal"sv,     "multiply"sv,   "screen"sv,     "darken"sv,
                                    "lighten"sv,    "overlay"sv,    "color-dodge"sv, "color-burn"sv,
                                    "hard-light"sv, "soft-light"sv, "difference"sv, "exclusion"sv,
                                    "hue"sv,        "saturation"sv, "color"sv,      "luminosity"sv};
constexpr std::array kColorMatrixTypes = {"matrix"sv, "saturate"sv, "hueRotate"sv, "luminanceToAlpha"sv};
constexpr std::array kTransferTypes = {"identity"sv, "table"sv, "discrete"sv, "linear"sv, "gamma"sv};
constexpr std::array kCompositeOperators = {"over"sv, "in"sv, "out"sv, "atop"sv, "xor"sv, "arithmetic"sv, "lighter"sv};
constexpr std::array kMorphologyOperators = {"erode"sv, "dilate"sv};
constexpr std::array kUnitKeywords = {"userSpaceOnUse"sv, "objectBoundingBox"sv};
constexpr std::array kVectorEffects = {"none"sv, "non-scaling-stroke"sv};
constexpr std::array kColorInterpolations = {"auto"sv, "sRGB"sv, "linearRGB"sv};

constexpr std::string_view kRegionSizeText = "SVG 滤镜区域尺寸无效";
constexpr std::string_view kRadiusCountText = "SVG 模糊或形态学参数最多两项";
constexpr std::string_view kCoefficientCountText = "SVG 滤镜系数过多";
constexpr std::string_view kResultNameText = "SVG 滤镜输入或结果名称无效";

// Goes by the prefix alone, so an unknown name such as "feOther" gets the same rules as "feBlend".
bool is_primitive(std::string_view element) { return element.size() >= 2 && element.starts_with("fe"); }

// x, y, width, height of a filter region or primitive subregion.
core::Result<void> check_region_value(std::string_view value, bool is_size) {
  // Chosen while the percent sign is still in place, since the number is parsed without it: "120%"
  // is read as 120 with the limit 400, "120" with the limit 16384.
  const double limit = value.ends_with('%') ? 400.0 : 16384.0;
  while (value.ends_with('%')) value.remove_suffix(1);
  auto numbers = parse_svg_number_list(value, limit, is_size);
  VELMORA_TRY(numbers);
  // Exactly one number is needed, so "10 20" fails. Zero is refused for width and height but
  // passes for x and y.
  if (numbers->size() != 1 || (is_size && (*numbers)[0] == 0)) return core::fail(std::string(kRegionSizeText));
  return {};
}

core::Result<void> check_counted_list(std::string_view value, double limit, bool non_negative, std::size_t most,
                                      std::string_view too_many) {
  auto numbers = parse_svg_number_list(value, limit, non_negative);
  VELMORA_TRY(numbers);
  // Runs after parsing, so a list that is both malformed and too long gives the parser's message.
  // This check sets no minimum count.
  if (numbers->size() > most) return core::fail(std::string(too_many));
  return {};
}

core::Result<void> check_result_name(std::string_view value) {
  // An empty name passes before the byte test; the limit of 100 below counts bytes.
  if (value.empty()) return {};
  if (value.size() > 100 || !std::ranges::all_of(value, is_svg_name_byte)) return core::fail(std::string(kResultNameText));
  return {};
}

// Splits at Unicode white space, empty pieces skipped.
std::vector<std::string_view> white_space_words(std::string_view value) {
  // The words are views into value and hold only as long as its text does.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < value.size()) {
    const core::Utf8Unit unit = core::decode_utf8_at(value, at);
    // In " fill  stroke" the space at 0 moves start to 1, the one at 5 yields "fill", and the one
    // at 6 yields nothing because start is already 6. A byte that does not decode is no separator
    // and stays in its word.
    if (unit.valid && core::is_unicode_whitespace(unit.scalar)) {
      if (at > start) words.push_back(value.substr(start, at - start));
      start = at + unit.length;
    }
    at += unit.length;
  }
  // The last word has no white space after it, so the loop leaves it to be added here.
  if (value.size() > start) words.push_back(value.substr(start));
  return words;
}

}  // namespace

bool is_svg_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_filter_primitive(std::string_view element) { return element == "filter" || is_primitive(element); }

core::Result<void> check_svg_keyword(std::string_view value, std::string_view attribute,
                                     std::span<const std::string_view> keywords) {
  // The match is exact, with no trimming or case folding: "srgb" does not pass for "sRGB".
  if (std::ranges::find(keywords, value) != keywords.end()) return {};
  return core::fail("SVG " + std::string(attribute) + " 的值不受支持");
}

bool has_invalid_paint_order_token(std::span<const std::string_view> tokens) {
  return std::ranges::any_of(tokens, [](std::string_view token) {
    return token != "fill" && token != "stroke" && token != "markers";
  });
}

bool is_valid_paint_order(std::string_view value) {
  // Tested on the whole value and not as a token, so " normal " with spaces goes on to the split
  // and fails there.
  if (value == "normal") return true;
  const auto words = white_space_words(value);
  if (words.empty() || words.size() > 3 || has_invalid_paint_order_token(words)) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Looks only at later words, which finds each repeated pair once: in "fill stroke fill" the
    // first word meets its match at index 2.
    if (std::find(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(), words[i]) != words.end()) {
      return false;
    }
  }
  return true;
}

core::Result<void> check_svg_attribute_value(std::string_view attribute, std::string_view element,
                                             std::string_view value) {
  // Region attributes apply to `filter` and the primitives, the numeric filter parameters to
  // primitives alone. On other elements these attributes pass here unchecked, so the x of a `rect`
  // is not looked at.
  const bool on_filter = is_filter_primitive(element);
  const bool on_primitive = is_primitive(element);
  if (attribute == "x" || attribute == "y") return on_filter ? check_region_value(value, false) : core::Result<void>{};
  if (attribute == "width" || attribute == "height") {
    return on_filter ? check_region_value(value, true) : core::Result<void>{};
  }
  if (attribute == "dx" || attribute == "dy") {
    if (!on_primitive) return {};
    // One number at most, and it may be negative; a second one gives the same message as text that
    // is not a number.
    return check_counted_list(value, 256, false, 1, kSvgNotANumberText);
  }
  if (attribute == "stdDeviation" || attribute == "radius") {
    // Two numbers may be given, so "2 3" passes the count and "2 3 4" does not; negative ones are
    // not allowed.
    return on_primitive ? check_counted_list(value, 32, true, 2, kRadiusCountText) : core::Result<void>{};
  }
  static constexpr std::array kCoefficients = {"k1"sv,  "k2"sv,        "k3"sv,    "k4"sv,        "values"sv,
                                               "tableValues"sv, "slope"sv, "intercept"sv, "amplitude"sv,
                                               "exponent"sv};
  if (std::ranges::find(kCoefficients, attribute) != kCoefficients.end()) {
    return on_primitive ? check_counted_list(value, 1000, false, 256, kCoefficientCountText) : core::Result<void>{};
  }
  // Applies on every element, unlike the numeric rules above.
  if (attribute == "in" || attribute == "in2" || attribute == "result") return check_result_name(value);
  // The attribute name alone does not decide from here to `operator`: `type` has one keyword list
  // on feColorMatrix and another on the feFunc elements, and on an element named in neither test
  // it falls through and passes.
  if (attribute == "mode" && element == "feBlend") return check_svg_keyword(value, attribute, kBlendModes);
  if (attribute == "type" && element == "feColorMatrix") return check_svg_keyword(value, attribute, kColorMatrixTypes);
  if (attribute == "type" && element.starts_with("feFunc")) return check_svg_keyword(value, attribute, kTransferTypes);
  if (attribute == "operator" && element == "feComposite") {
    return check_svg_keyword(value, attribute, kCompositeOperators);
  }
  if (attribute == "operator" && element == "feMorphology") {
    return check_svg_keyword(value, attribute, kMorphologyOperators);
  }
  if (attribute == "filterUnits" || attribute == "primitiveUnits") {
    return check_svg_keyword(value, attribute, kUnitKeywords);
  }
  if (attribute == "vector-effect") return check_svg_keyword(value, attribute, kVectorEffects);
  if (attribute == "color-interpolation" || attribute == "color-interpolation-filters") {
    return check_svg_keyword(value, attribute, kColorInterpolations);
  }
  if (attribute == "paint-order" && !is_valid_paint_order(value)) return core::fail(std::string(kSvgPaintOrderText));
  return {};
}

}  // namespace velmora::presentation::graphics
