/*
 * Converts between bytes and Base64 text through one encoder and one decoder, each given the
 * alphabet to use. The public functions differ in what they do before the shared decoder runs:
 * checking the length, removing padding or dropping whitespace. The decoder then sees alphabet
 * characters alone, and its last argument says whether leftover bits matter.
 */
#include "core/base64.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace velmora::core {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs up to three bytes into the top of a 24-bit group and reads it out six bits at a time from
// the left. The bytes 4D 61 give 0x4D6100, whose first three values 19, 22 and 4 are written as
// TWE, plus one '=' when padded.
std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, Base64Padding padding) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t offset = 0; offset < bytes.size(); offset += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - offset);
    std::uint32_t group = std::uint32_t{bytes[offset]} << 16;
    if (count > 1) group |= std::uint32_t{bytes[offset + 1]} << 8;
    if (count > 2) group |= bytes[offset + 2];
    // n input bytes fill n + 1 characters.
    for (std::size_t i = 0; i <= count; ++i) out.push_back(alphabet[(group >> (18 - 6 * i)) & 0x3F]);
    if (padding == Base64Padding::padded) out.append(3 - count, '=');
  }
  return out;
}

using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable make_decode_table(std::string_view alphabet) {
  DecodeTable table{};
  // -1 marks each byte outside the alphabet, '=' included, so padding left in the text is reported
  // as an invalid character.
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr DecodeTable standard_table = make_decode_table(standard_alphabet);
constexpr DecodeTable url_safe_table = make_decode_table(url_safe_alphabet);

std::string describe_character(char c) {
  // Space, control characters and bytes from 0x80 up are shown in hex, whether char is signed or
  // not.
  if (c > ' ' && c < 0x7F) return std::string{'\'', c, '\''};
  const auto byte = static_cast<std::uint8_t>(c);
  return "0x" + to_hex_upper({&byte, 1});
}

enum class TrailingBits { must_be_zero, ignored };

// Decodes alphabet characters with padding already removed.
Result<std::vector<std::uint8_t>> decode_unpadded(std::string_view text, const DecodeTable& table,
                                                  TrailingBits trailing_bits) {
  // One character past a multiple of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("base64: the text ends with a lone character that cannot hold a byte");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int buffered_bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t value = table[static_cast<unsigned char>(text[i])];
    if (value < 0) return fail("base64: invalid character " + describe_character(text[i]));
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    buffered_bits += 6;
    // At most one byte is ready per character, as fewer than eight bits are kept between rounds.
    // For TWE, W completes 4D and leaves four bits, then E completes 61 and leaves two.
    if (buffered_bits >= 8) {
      buffered_bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> buffered_bits));
      buffer &= (1U << buffered_bits) - 1;
    }
  }
  // What is left over are the unused low bits of the last character.
  if (trailing_bits == TrailingBits::must_be_zero && buffer != 0)
    return fail("base64: the last character has unused bits set");
  return out;
}

std::size_t trailing_padding(std::string_view text) {
  if (text.ends_with("==")) return 2;
  return text.ends_with('=') ? 1 : 0;
}


}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, standard_alphabet, Base64Padding::padded);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes, Base64Padding padding) {
  return encode(bytes, url_safe_alphabet, padding);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64: the length is not a multiple of 4 (padding missing?)");
  // With the length a multiple of 4, removing up to two '=' leaves exactly
  // the count the encoder pads to; any other '=' is an invalid character.
  text.remove_suffix(trailing_padding(text));
  return decode_unpadded(text, standard_table, TrailingBits::must_be_zero);
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_unpadded(text, url_safe_table, TrailingBits::must_be_zero);
}

Result<std::vector<std::uint8_t>> base64_decode_forgiving(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!is_ascii_whitespace(c)) compact.push_back(c);
  }
  std::string_view data = compact;
  // Counted after whitespace is gone. TWE= loses its padding and TWE passes as it is, but TQ= has
  // three characters, keeps its '=' and fails.
  if (data.size() % 4 == 0) data.remove_suffix(trailing_padding(data));
  return decode_unpadded(data, standard_table, TrailingBits::ignored);
}

}  // namespace velmora::core
