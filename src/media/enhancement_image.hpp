#pragma once
// The image files of the image enhancement: reading a picture's format and
// size, converting one file into another of an exact size, and saving a
// picture as PNG, JPEG or lossless WebP. Every failure is one user text
// "图片增强[<stage>]：<advice>"; the library's own text is never shown.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/result.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::media {

struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format from the file's first bytes (never its name). A file `kept`
// holds is refused.
core::Result<imaging::ImageFormat> open_image_reader(const std::filesystem::path& path,
                                                     const platform::KeptFromChildren& kept);
core::Result<ImageDimensions> read_image_dimensions(const std::filesystem::path& path,
                                                    const platform::KeptFromChildren& kept);
core::Result<void> convert_image_file(const std::filesystem::path& source, const platform::KeptFromChildren& kept,
                                      const std::filesystem::path& destination, std::uint32_t width,
                                      std::uint32_t height, std::string_view format);
core::Result<void> save_image_file(const imaging::Picture& picture, const std::filesystem::path& destination,
                                   std::string_view format);

// A transparent pixel on white: (c x a + (255 - a) x 255 + 127) / 255.
std::uint8_t over_white(std::uint8_t colour, std::uint8_t alpha);

}  // namespace velmora::media
