#pragma once
// Thumbnail pictures: the size buckets a request falls into, the size that
// fits a bucket, transparent parts shown over a light grey checkerboard, and
// the JPEG made from a source image. Where thumbnails are kept is the
// caller's business (src/files keeps them in the web image cache).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/result.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::imaging {

inline constexpr int kThumbnailJpegQuality = 75;

// 0-256: 256, 257-512: 512, 513-1024: 1024, above: 2048.
std::uint32_t thumbnail_bucket(std::uint32_t requested);

// Fits w x h (each at least 1) into the bucket, never enlarging, in 32-bit
// floating point, each side rounded half away from zero and at least 1.
ImageSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t bucket);

// RGB over 16 x 16 cells of 230 (even cells) and 207 (odd cells):
// (c * a + g * (255 - a) + 127) / 255.
Picture flatten_onto_checkerboard(const Picture& rgba);

struct ThumbnailJpeg {
  std::vector<std::uint8_t> bytes;
  ImageSize size;
};

// The image file decoded (JPEG and WebP shrunk as they are decoded, to no
// less than twice the fitted size), reduced with a triangle filter to fit
// the bucket, flattened onto the checkerboard and encoded as JPEG of
// quality 75; the codec's text on failure. Decodes share
// thumbnail_decode_budget().
core::Result<ThumbnailJpeg> make_thumbnail_jpeg(const std::filesystem::path& source,
                                                const platform::KeptFromChildren& kept, std::uint32_t bucket);

}  // namespace velmora::imaging
