#pragma once
// The one meaning of "control character" for texts we check: the C0
// controls (below U+0020), DEL (U+007F) and the C1 controls (U+0080 to
// U+009F). Tab and line feed are controls too; a caller that allows them
// says so where it checks.
#include <cstddef>
#include <string_view>

namespace velmora::core {

constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A control character that is not white space: the white-space controls are
// U+0009 to U+000D and U+0085 (NEL).
constexpr bool is_non_space_control(char32_t c) {
  return is_control_character(c) && !(c >= 0x09 && c <= 0x0D) && c != 0x85;
}

// Whether UTF-8 text holds a control character. Read byte by byte: a C1
// control is encoded C2 80 to C2 9F, and no other byte sequence of valid
// UTF-8 encodes a control, so invalid text needs no decoding first. The
// ASCII controls in `allowed` (such as "\t\n\r") are accepted.
constexpr bool has_control_character(std::string_view utf8, std::string_view allowed = {}) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte < 0x20 || byte == 0x7F) && allowed.find(utf8[i]) == std::string_view::npos) return true;
    if (byte == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace velmora::core
