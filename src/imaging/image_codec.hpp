#pragma once
// Decoding, resizing and encoding pictures, on libvips. Decoding recognises
// the format from the content and accepts PNG, JPEG, GIF (first frame),
// WebP, BMP, TIFF, ICO, PNM, Radiance HDR, OpenEXR and DDS; AVIF is
// recognised but not decoded, and SVG, PDF and the rest are not recognised.
// A decoded image may take at most 512 MiB.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::imaging {

inline constexpr std::uint64_t kDecodeMemoryLimitBytes = std::uint64_t{512} << 20;

// 8-bit pixels, row by row, `channels` bytes each (4: RGBA, 3: RGB).
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 4;
  std::vector<std::uint8_t> pixels;
};

enum class ImageFormat { Png, Jpeg, Gif, Webp, Bmp, Tiff, Ico, Pnm, Hdr, Exr, Dds, Avif };

// The format whose signature begins `head`; none when no format matches.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> head);

// Decoded to 8-bit sRGB with alpha (RGBA). Errors: "The image format could
// not be determined", "The image format Avif is not supported",
// "Memory limit exceeded" or the codec's text. A file that is one of the
// secrets `kept` holds is refused (platform/secret_guard.hpp) before a byte
// is decoded.
core::Result<Picture> decode_image(std::span<const std::uint8_t> bytes);
core::Result<Picture> decode_image_file(const std::filesystem::path& path, const platform::KeptFromChildren& kept);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pixel size from the file's header, without decoding the pixels.
core::Result<ImageSize> read_image_size(const std::filesystem::path& path, const platform::KeptFromChildren& kept);
// The same from bytes already recognised as `format` by the caller.
core::Result<ImageSize> read_image_size(ImageFormat format, std::span<const std::uint8_t> bytes);

enum class ResizeFilter { Triangle, Lanczos3 };

// Resampled to exactly width x height (never larger than the source) with
// the filter scaled to the reduction; channels are kept.
core::Result<Picture> resize_picture(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                     ResizeFilter filter);

// The image file decoded as decode_image_file does and resampled as
// resize_picture does to fit(its size), each side at most the image's own.
// JPEG and WebP are shrunk as they are decoded (by 2, 4 or 8) where each
// side stays at least twice the size fitted; the reduction then starts from
// those pixels. The decoded pixels stay in the codec's buffers, only the
// result is copied out; decoding(bytes), when given, is told before the
// first pixel is decoded how many bytes the decoder will hold: width x
// height x channels of what it decodes.
core::Result<Picture> decode_image_file_resized(const std::filesystem::path& path,
                                                const platform::KeptFromChildren& kept,
                                                const std::function<ImageSize(ImageSize)>& fit, ResizeFilter filter,
                                                const std::function<void(std::uint64_t)>& decoding = {});

// Baseline JPEG of an RGB picture at `quality` (1 to 100).
core::Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& rgb, int quality);

// PNG of an RGB or RGBA picture with the codec's default settings.
core::Result<std::vector<std::uint8_t>> encode_png(const Picture& picture);

// Lossless WebP of an RGB or RGBA picture.
core::Result<std::vector<std::uint8_t>> encode_webp_lossless(const Picture& picture);

}  // namespace velmora::imaging
