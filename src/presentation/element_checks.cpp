// The rules a custom element must meet (kind, geometry, style values, text).
#include <cmath>
#include <cstdio>

#include "core/text.hpp"
#include "presentation/colors.hpp"
#include "presentation/deck_validation.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

// Works on whole code points. Tab, line feed and carriage return are the only ones below U+0020
// that pass; U+000B, for one, is refused.
bool xml_allowed(char32_t c) { return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF); }

// At least four upper-case hexadecimal digits.
std::string code_point_hex(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(c));
  return text;
}

// Both bounds are inclusive. NaN and infinity fail, so code after a successful check can add and
// compare the value without special cases.
bool in_range(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

core::Result<void> check_element(const PresentationElement& e, const std::string& label) {
  const bool is_text = e.kind == "text";
  if (e.kind != "rect" && e.kind != "ellipse" && e.kind != "line" && !is_text)
    return core::fail(label + " kind must be rect, ellipse, line or text");
  const std::pair<float, std::string_view> coordinates[] = {
      {e.x, "x"}, {e.y, "y"}, {e.width, "width"}, {e.height, "height"}};
  for (const auto& [value, name] : coordinates) {
    if (!in_range(value, 0, 100))
      return core::fail(label + " " + std::string(name) + " must be a finite percentage from 0 to 100");
  }
  // Added in double with a small allowance for float rounding: x 0.1 and width 99.9 are stored as
  // slightly more than that and add up to about 100.0000015, which must still count as reaching
  // the edge.
  if (static_cast<double>(e.x) + e.width > 100.00001 || static_cast<double>(e.y) + e.height > 100.00001)
    return core::fail(label + " extends beyond the slide");
  // A line may be flat in one direction, so width 50 with height 0 passes; the other kinds need
  // both sides above zero. The coordinate loop let zero through because its range includes it.
  if (e.kind == "line") {
    if (!(e.width > 0 || e.height > 0)) return core::fail(label + " line must have a visible length");
  } else if (!(e.width > 0 && e.height > 0)) {
    return core::fail(label + " width and height must be positive");
  }
  if (e.opacity && !in_range(*e.opacity, 0, 1)) return core::fail(label + " opacity must be between 0 and 1");
  if (e.strokeWidth && !in_range(*e.strokeWidth, 0, 12))
    return core::fail(label + " strokeWidth must be between 0 and 12 pt");
  if (e.fontSize && !in_range(*e.fontSize, 8, 72)) return core::fail(label + " fontSize must be between 8 and 72 pt");
  for (const auto* color : {&e.fill, &e.stroke, &e.color}) {
    if (*color && !normalize_hex_color(**color)) return core::fail(label + ": " + std::string(kColorMessage));
  }
  if (is_text) {
    if (!e.text) return core::fail(label + " text element requires text");
    // Counted in code points, not bytes: 4000 Chinese characters fit although they take 12000
    // bytes in UTF-8.
    const auto points = to_code_points(*e.text);
    if (points.size() > 4000) return core::fail(label + ": custom element text exceeds 4000 characters");
    for (char32_t c : points) {
      if (!xml_allowed(c))
        return core::fail(label + ": custom element text contains XML 1.0 forbidden U+" + code_point_hex(c));
    }
  } else if (e.text) {
    return core::fail(label + " text is allowed only for kind=text");
  }
  return {};
}

}  // namespace

core::Result<void> check_custom_elements(const std::vector<PresentationElement>& elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Labels count from 1, so elements[0] is reported as "element 1".
    auto checked = check_element(elements[i], "element " + std::to_string(i + 1));
    VELMORA_TRY(checked);
  }
  return {};
}

// One pass does both checks, so whichever problem comes first is reported: with a maximum of 3, a
// forbidden fifth character is not reached because the fourth already exceeds the length.
core::Result<void> check_text_field(std::string_view text, std::string_view label, std::size_t maximum,
                                    std::size_t& running_total) {
  std::size_t count = 0;
  for (char32_t c : to_code_points(text)) {
    if (!xml_allowed(c))
      return core::fail(std::string(label) + " contains a character forbidden by XML 1.0 (U+" + code_point_hex(c) + ")");
    if (++count > maximum) return core::fail(std::string(label) + " exceeds " + std::to_string(maximum) + " characters");
  }
  // Added only once the field itself has passed. The limit is inclusive: a total of 179990 takes
  // 10 more characters, but not 11.
  running_total += count;
  if (running_total > kMaxRequestCharacters)
    return core::fail("Presentation exceeds " + std::to_string(kMaxRequestCharacters) + " total text characters");
  return {};
}

core::Result<void> check_json_text_fields(const core::Json& value, std::string_view label,
                                          std::size_t& running_total) {
  if (value.is_array()) {
    for (const auto& entry : value) {
      auto checked = check_json_text_fields(entry, label, running_total);
      VELMORA_TRY(checked);
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // A "text" member that is not a string goes to the other branch and is searched deeper. The
      // label stays the same at each depth, so a message names the outer field.
      // {"a":[{"Text":"hi"}]} adds 2 to the total.
      if (core::equals_ignore_ascii_case(key, "text") && member.is_string()) {
        auto checked = check_text_field(member.get_ref<const std::string&>(), label, 4000, running_total);
        VELMORA_TRY(checked);
      } else {
        auto checked = check_json_text_fields(member, label, running_total);
        VELMORA_TRY(checked);
      }
    }
  }
  return {};
}

}  // namespace velmora::presentation
