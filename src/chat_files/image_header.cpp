/*
 * Reads a picture's width, height and alpha flag straight from its leading bytes, without decoding
 * pixels. The PNG reader takes the size from fixed offsets and then walks the chunks, while the
 * JPEG reader steps from segment to segment until it meets a frame header. Both borrow the bytes,
 * keep no state and return nothing for a malformed header or a zero side.
 */
#include "chat_files/image_header.hpp"

#include <algorithm>
#include <array>

namespace velmora::chat_files {
namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

std::optional<ImageHeader> read_png_header(std::span<const std::uint8_t> bytes) {
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4
  // CRC), so the fixed offsets below stay in bounds.
  if (bytes.size() < 33 || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) return std::nullopt;
  if (be32(bytes, 8) != 13 || !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) return std::nullopt;
  ImageHeader header{be32(bytes, 16), be32(bytes, 20), false};
  const std::uint8_t colour_type = bytes[25];
  header.has_alpha = colour_type == 4 || colour_type == 6;
  // Transparency may also come from a tRNS chunk before the image data.
  for (std::size_t at = 33; at + 8 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    const auto type = bytes.subspan(at + 4, 4);
    if (std::equal(type.begin(), type.end(), "tRNS")) header.has_alpha = true;
    if (std::equal(type.begin(), type.end(), "IDAT")) break;
    if (length > bytes.size() - at - 12) break;
    at += std::size_t{length} + 12;
  }
  if (header.width == 0 || header.height == 0) return std::nullopt;
  return header;
}

std::optional<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  for (std::size_t at = 2; at + 4 <= bytes.size();) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::uint32_t length = be16(bytes, at + 2);
    // C4, C8 and CC fall inside the range but do not start a frame, so their segments are stepped
    // over like other metadata.
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      if (at + 9 > bytes.size()) return std::nullopt;
      // A frame header stores the height before the width, after the marker, the length and one
      // precision byte.
      ImageHeader header{be16(bytes, at + 7), be16(bytes, at + 5), false};
      if (header.width == 0 || header.height == 0) return std::nullopt;
      return header;
    }
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker: length 16 moves on by 18.
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace velmora::chat_files
