/*
 * Decodes UTF-8 one unit at a time and builds trimming, counting, cutting, validation and repair
 * on that single decoder, so they agree on where a unit starts and ends. A unit is a valid scalar
 * or an invalid stretch and is at least one byte long, which is what makes the loops advance and
 * end. Functions returning a string_view return a part of their argument and own nothing.
 */
#include "core/text.hpp"

#include <algorithm>

#include "core/bytes.hpp"
#include "core/utf8_cut.hpp"
#include "core/utf8_units.hpp"

namespace velmora::core {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// A maximal invalid subpart is a lead byte followed by as many continuation
// bytes as could still have completed it, so that repair matches what other
// UTF-8 decoders produce (the unit type is in utf8_units.hpp).
// `bytes` must not be empty.
Utf8Unit decode_unit(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t continuation_count = 0;
  char32_t value = 0;
  // The first continuation byte is narrowed to refuse overlong forms,
  // surrogates and values past U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // The lead byte gives the number of continuation bytes and the top bits of the value. 0xC0 and
  // 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Lands here for stray continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up. Each is an
    // invalid unit of its own.
    return {0, 1, false};
  }
  std::size_t length = 1;
  for (; length <= continuation_count; ++length) {
    // The offending byte is not consumed, so it is decoded next in its own right: E2 82 41 gives
    // an invalid unit of length 2, then "A". ED A0 80 fails at its second byte and gives three
    // invalid units of length 1.
    if (length >= bytes.size() || bytes[length] < low || bytes[length] > high) return {0, length, false};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (bytes[length] & 0x3F);
    // The narrowed range holds for the first continuation byte only; later ones may be anything
    // from 0x80 to 0xBF.
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, true};
}

// `offset` must be less than text.size(), since decode_unit reads the first byte without a check.
Utf8Unit decode_unit_at(std::string_view text, std::size_t offset) { return decode_unit(byte_span(text.substr(offset))); }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Utf8Unit decode_utf8_at(std::string_view utf8, std::size_t offset) { return decode_unit_at(utf8, offset); }

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view text) {
  while (!text.empty()) {
    const Utf8Unit unit = decode_unit_at(text, 0);
    if (!unit.valid || !is_unicode_whitespace(unit.scalar)) break;
    text.remove_prefix(unit.length);
  }
  return text;
}

std::string_view trim_unicode_end(std::string_view text) {
  while (!text.empty()) {
    // A unit always starts at a byte that is not a continuation byte, so the
    // last one starts at most three continuation bytes back from the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation_byte(text[start])) --start;
    const Utf8Unit unit = decode_unit_at(text, start);
    // The unit must reach exactly to the end. In 20 80 the scan steps back from the stray 0x80 to
    // the space, whose unit ends one byte early, so trimming stops and both bytes stay.
    if (!unit.valid || start + unit.length != text.size() || !is_unicode_whitespace(unit.scalar)) break;
    text.remove_suffix(unit.length);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::size_t count_scalars(std::string_view utf8) {
  std::size_t count = 0;
  // An invalid unit counts as one: "a" followed by a truncated E2 82 counts as 2.
  for (std::size_t offset = 0; offset < utf8.size(); offset += decode_unit_at(utf8, offset).length) ++count;
  return count;
}

std::size_t scalar_byte_offset(std::string_view utf8, std::size_t scalars) {
  std::size_t offset = 0;
  for (; scalars > 0 && offset < utf8.size(); --scalars) offset += decode_unit_at(utf8, offset).length;
  return offset;
}

std::string_view take_scalars(std::string_view utf8, std::size_t scalars) {
  return utf8.substr(0, scalar_byte_offset(utf8, scalars));
}

std::string_view take_bytes_on_boundary(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // utf8[end] is the first byte to be dropped; while it is a continuation byte, the cut would fall
  // inside a scalar. For "a€" (61 E2 82 AC) and a limit of 3, `end` goes 3, 2, 1 and the result is
  // "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation_byte(utf8[end])) --end;
  return utf8.substr(0, end);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_upper(c); });
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Most bytes are equal as they are: only the others are lowered.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Utf8Unit unit = decode_unit(bytes.subspan(offset));
    if (!unit.valid) return false;
    offset += unit.length;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) { return is_valid_utf8(byte_span(bytes)); }

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The output is never shorter than the input: valid units keep their length, and an invalid one
  // of one to three bytes becomes the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Utf8Unit unit = decode_unit(bytes.subspan(offset));
    if (unit.valid) {
      out.append(char_view(bytes.subspan(offset, unit.length)));
    } else {
      out.append(replacement_character);
    }
    offset += unit.length;
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return utf8_lossy(byte_span(bytes)); }

}  // namespace velmora::core
