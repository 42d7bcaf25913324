#pragma once
// The size and alpha of a PNG or JPEG picture read from its header alone.
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::chat_files {

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;  // PNG colour types with alpha, or a tRNS chunk
};

std::optional<ImageHeader> read_png_header(std::span<const std::uint8_t> bytes);
std::optional<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes);

}  // namespace velmora::chat_files
