/*
 * Counts, cuts and converts text between UTF-8 and UTF-16 in single forward passes that keep no
 * state between calls. Counting and cutting share one cost rule, so a text cut to a limit also
 * measures within it.
 */
#include "core/utf16.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/utf8_encode.hpp"
#include "core/utf8_units.hpp"

namespace velmora::core {

namespace {

std::size_t utf16_cost(const Utf8Unit& unit) { return unit.valid && unit.scalar > 0xFFFF ? 2 : 1; }

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Unit unit = decode_utf8_at(utf8, at);
    units += utf16_cost(unit);
    at += unit.length;
  }
  return units;
}

std::string_view truncate_to_utf16_units(std::string_view utf8, std::size_t max_units) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Unit unit = decode_utf8_at(utf8, at);
    // Tested before the unit is added, so a surrogate pair that would straddle the limit is left
    // out whole: "a" followed by U+1F600 with a limit of 2 gives just "a", one unit.
    if (units + utf16_cost(unit) > max_units) return utf8.substr(0, at);
    units += utf16_cost(unit);
    at += unit.length;
  }
  return utf8;
}


std::string utf16le_to_utf8(std::string_view bytes, bool stop_at_zero) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u == 0 && stop_at_zero) break;
    // The bound on i + 1 comes before the look-ahead, so a high surrogate in last place falls
    // through to the U+FFFD branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string utf8_to_utf16le(std::string_view text) {
  std::string out;
  const auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>((u >> 8) & 0xff);
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += std::max<std::size_t>(decode_scalar_lossy(text, i, c), 1);
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace velmora::core
