#include "core/result.hpp"
#include "imaging/thumbnails.hpp"
#include "imaging/decode_budget.hpp"
#include "imaging/image_libraries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velmora::imaging {
namespace {

constexpr std::uint8_t kLightCell = 230;
constexpr std::uint8_t kDarkCell = 207;
constexpr std::uint32_t kCellSize = 16;

std::uint32_t scaled_side(std::uint32_t length, float scale) {
  const float scaled = std::round(static_cast<float>(length) * scale);
  if (!(scaled > 0.0F)) return 1;
  if (scaled >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(scaled), 1);
}

}  // namespace

std::uint32_t thumbnail_bucket(std::uint32_t requested) {
  if (requested <= 256) return 256;
  if (requested <= 512) return 512;
  if (requested <= 1024) return 1024;
  return 2048;
}

ImageSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t bucket) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const float scale = std::min(static_cast<float>(bucket) / static_cast<float>(std::max(width, height)), 1.0F);
  return {scaled_side(width, scale), scaled_side(height, scale)};
}

Picture flatten_onto_checkerboard(const Picture& rgba) {
  Picture rgb{rgba.width, rgba.height, 3, std::vector<std::uint8_t>(std::size_t{rgba.width} * rgba.height * 3)};
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const std::size_t at = std::size_t{y} * rgba.width + x;
      const std::uint32_t background = (x / kCellSize + y / kCellSize) % 2 == 0 ? kLightCell : kDarkCell;
      const std::uint32_t alpha = rgba.pixels[at * 4 + 3];
      for (int c = 0; c < 3; ++c) {
        rgb.pixels[at * 3 + c] =
            static_cast<std::uint8_t>((rgba.pixels[at * 4 + c] * alpha + background * (255 - alpha) + 127) / 255);
      }
    }
  }
  return rgb;
}

core::Result<ThumbnailJpeg> make_thumbnail_jpeg(const std::filesystem::path& source,
                                                const platform::KeptFromChildren& kept, std::uint32_t bucket) {
  VELMORA_TRY(detail::load_vips());
  ImageSize size;
  // The budget is taken once the bytes the decoder will hold are known,
  // before any pixel is decoded, and given back once they are reduced. A
  // thumbnail made alone uses all the background threads for its
  // pipelines, several at once share them: counted from admission on, so
  // that those waiting for the budget take no threads from those running.
  std::optional<DecodeBudget::Hold> decoding;
  std::optional<detail::SharedPipelineThreads> threads;
  auto resized = decode_image_file_resized(
      source, kept,
      [&](ImageSize full) {
        size = thumbnail_size(full.width, full.height, bucket);
        return size;
      },
      ResizeFilter::Triangle,
      [&](std::uint64_t decoded_bytes) {
        decoding.emplace(thumbnail_decode_budget(), decoded_bytes);
        threads.emplace();
      });
  decoding.reset();
  VELMORA_TRY(resized);
  auto jpeg = encode_jpeg(flatten_onto_checkerboard(*resized), kThumbnailJpegQuality);
  VELMORA_TRY(jpeg);
  return ThumbnailJpeg{std::move(*jpeg), size};
}

}  // namespace velmora::imaging
