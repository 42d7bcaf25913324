/*
 * Splits data URLs into a media type and decoded bytes. decode_data_url sends text with the SVG
 * prefix to decode_svg_data_url, which accepts percent-encoded text as well as base64 and decodes
 * the latter forgivingly; other text must hold strict, canonical base64 after its first comma.
 * decode_reference_image_data_url trims first, then hands SVG to decode_data_url and otherwise
 * admits only image types. Both base64 decoders read the one table built at compile time.
 */
#include "storage/data_url.hpp"

#include <array>

#include "core/hex.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace velmora::storage {
namespace {

constexpr std::string_view kSvgDataPrefix = "data:image/svg+xml";
constexpr std::string_view kSvgMime = "image/svg+xml";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
int sextet(char c) { return kTable[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}


// Whether the media-type part ends in ";" + spaces + "base64" (ASCII case
// ignored, tabs and line breaks disregarded).
bool declares_base64(std::string_view header) {
  std::string compact;
  for (const char c : header) {
    if (c != '\t' && c != '\n' && c != '\r') compact += c;
  }
  std::string_view rest = compact;
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.size() < 6 || !core::equals_ignore_ascii_case(rest.substr(rest.size() - 6), "base64")) return false;
  rest.remove_suffix(6);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  // "image/svg+xml; BASE64 " qualifies; "image/svg+xmlbase64" does not, as no semicolon precedes
  // the word.
  return rest.ends_with(';');
}

// The body up to a fragment, percent escapes decoded, tabs and line breaks dropped.
std::string percent_decoded_body(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '#') break;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Needs two more characters after the '%'. "%41" gives 4 * 16 + 1 = 65, 'A'; a malformed
    // escape such as "%zz" falls through and is kept literally.
    if (c == '%' && i + 2 < body.size()) {
      const int high = core::hex_digit_value(body[i + 1]);
      const int low = core::hex_digit_value(body[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

core::Result<DecodedDataUrl> decode_svg_data_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are no part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string_view rest = text.substr(std::string_view("data:").size());
  const std::size_t comma = rest.find(',');
  const std::size_t fragment = rest.find('#');
  // A '#' ahead of the comma starts the fragment, so that comma ends no header and the URL has no
  // body.
  if (comma == std::string_view::npos || (fragment != std::string_view::npos && fragment < comma)) {
    return core::fail("data url is missing comma delimiting attributes and body");
  }
  const std::string body = percent_decoded_body(rest.substr(comma + 1));
  DecodedDataUrl decoded{std::string(kSvgMime), {}};
  if (declares_base64(rest.substr(0, comma))) {
    auto bytes = decode_forgiving_base64(body);
    VELMORA_TRY(bytes);
    decoded.bytes = std::move(*bytes);
  } else {
    decoded.bytes.assign(body.begin(), body.end());
  }
  return decoded;
}

}  // namespace

// Length 8 splits into a plain quad and a 4-character tail, length 6 into a quad and a tail of 2;
// a lone quad is all tail, so padding is examined in one place. Errors count offsets in the whole
// text.
core::Result<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t remainder = length % 4;
  // A stray last character (a line break, say) is named before anything else.
  if (remainder == 1) {
    const char last = text[length - 1];
    if (last != '=' && sextet(last) < 0) return core::fail(invalid_symbol(static_cast<unsigned char>(last), length - 1));
  }
  // Every quad but the last decodes plainly; the last may carry padding.
  const std::size_t body_length = remainder == 0 ? (length >= 4 ? length - 4 : 0) : length - remainder;
  std::vector<std::uint8_t> out;
  out.reserve(length / 4 * 3 + 3);
  std::uint32_t buffer = 0;
  for (std::size_t i = 0; i < body_length; ++i) {
    const int value = sextet(text[i]);
    if (value < 0) return core::fail(invalid_symbol(static_cast<unsigned char>(text[i]), i));
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(buffer >> 16));
      out.push_back(static_cast<std::uint8_t>(buffer >> 8));
      out.push_back(static_cast<std::uint8_t>(buffer));
      buffer = 0;
    }
  }

  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  std::uint32_t leftover = 0;
  char last_symbol = 0;
  for (std::size_t index = 0; body_length + index < length; ++index) {
    const char c = text[body_length + index];
    if (c == '=') {
      // Two symbols are the least that make a byte, so padding can start no earlier than the third
      // place of the tail.
      if (index < 2) return core::fail(invalid_symbol('=', body_length + index));
      if (padding == 0) first_padding = index;
      ++padding;
      continue;
    }
    // The symbol itself may be valid; the padding before it is what gets named, by its first '=':
    // "TQ=a" reports 61 at offset 2.
    if (padding > 0) return core::fail(invalid_symbol('=', body_length + first_padding));
    const int value = sextet(c);
    if (value < 0) return core::fail(invalid_symbol(static_cast<unsigned char>(c), body_length + index));
    last_symbol = c;
    // Symbols fill the word from the top, at shifts 26, 20, 14 and 8, which puts the first whole
    // byte in bits 24 to 31.
    leftover |= static_cast<std::uint32_t>(value) << (26 - 6 * morsels);
    ++morsels;
  }
  if (length > 0 && morsels < 2) return core::fail("Invalid input length: " + std::to_string(body_length + morsels));
  // Padding is required: "TWE=" passes with 1 + 3, "TWE" fails with 3.
  if ((padding + morsels) % 4 != 0) return core::fail("Invalid padding");
  const std::size_t bytes = morsels * 6 / 8;
  // Bits the canonical encoding leaves zero must be zero.
  const std::uint32_t unused_mask = bytes == 0 ? ~0U : (~0U >> (bytes * 8));
  // For "TWE=" two bytes are kept and the low 16 bits are 0. "TWF=" leaves 0x4000 there, so 'F' is
  // reported as 70 at offset 2; otherwise two texts could stand for the same bytes.
  if ((leftover & unused_mask) != 0) {
    return core::fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) + ", offset " +
                      std::to_string(body_length + morsels - 1) + ".");
  }
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(leftover >> (24 - 8 * i)));
  return out;
}

// Skips whitespace and takes missing padding, but partial padding fails. `bit_count` runs 0, 6,
// 12, 18 and the fourth symbol emits three bytes; `bits` is not cleared, as its older bits shift
// past those the casts keep.
core::Result<std::vector<std::uint8_t>> decode_forgiving_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int bit_count = 0;
  int padding = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const int value = sextet(c);
    if (value < 0) {
      if (core::is_ascii_whitespace(byte)) continue;
      if (c == '=') {
        ++padding;
        continue;
      }
      return core::fail("symbol with codepoint " + std::to_string(byte) + " not expected");
    }
    if (padding > 0) return core::fail("alphabet symbol present after padding");
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (bit_count < 18) {
      bit_count += 6;
    } else {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bit_count = 0;
    }
  }
  if (bit_count == 0 && padding == 0) return out;
  // Twelve bits hold one byte and 4 spare bits, which are dropped unchecked: "QQ" collects 0x410
  // and yields 0x41.
  if (bit_count == 12 && (padding == 0 || padding == 2)) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
    return out;
  }
  if (bit_count == 18 && (padding == 0 || padding == 1)) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
    return out;
  }
  if (bit_count == 6) return core::fail("lone alphabet symbol present");
  return core::fail("incorrect padding");
}

core::Result<DecodedDataUrl> decode_data_url(std::string_view text) {
  if (text.size() >= kSvgDataPrefix.size() && text.starts_with(kSvgDataPrefix)) return decode_svg_data_url(text);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return core::fail("invalid data url");
  std::string_view head = text.substr(0, comma);
  while (head.starts_with("data:")) head.remove_prefix(5);
  // The body is decoded as base64 whether or not the header says so, and a line break in it is an
  // error.
  auto bytes = decode_strict_base64(text.substr(comma + 1));
  VELMORA_TRY(bytes);
  return DecodedDataUrl{std::string(head.substr(0, head.find(';'))), std::move(*bytes)};
}

core::Result<DecodedDataUrl> decode_reference_image_data_url(std::string_view text) {
  // A trailing line break would otherwise fail the strict decoder.
  text = core::trim_unicode(text);
  if (text.starts_with(kSvgDataPrefix)) return decode_data_url(text);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return core::fail("参考图不是 data URL");
  if (comma <= 10 || !text.starts_with("data:image/")) return core::fail("参考图不是图片 data URL");
  // For "data:image/png;base64," the comma is at 21, `head` is the 16 characters
  // "image/png;base64" and `declared` is "image/png".
  const std::string_view head = text.substr(5, comma - 5);
  const std::string_view declared = head.substr(0, head.find(';'));
  std::string mime = declared.size() >= 6 && declared.starts_with("image/") ? std::string(declared) : "image/png";
  auto bytes = decode_strict_base64(text.substr(comma + 1));
  if (!bytes) return core::fail("参考图 Base64 解析失败：" + bytes.error());
  return DecodedDataUrl{std::move(mime), std::move(*bytes)};
}

}  // namespace velmora::storage
