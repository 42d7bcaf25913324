#pragma once
// Preparing pictures for the AI features (cloud references, vision models):
// SVG rasterised to PNG, JPEG encoding with transparency flattened onto
// white, a reference brought under 6 MiB by a fixed ladder of sizes and
// qualities, and image sources (data URLs, addresses, file or asset URLs,
// paths) turned into data URLs. Pure transformations; no files written.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/result.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::imaging {

inline constexpr std::size_t kReferenceSizeLimitBytes = 6'291'456;
inline constexpr std::array<std::uint32_t, 7> kReferenceSideLadder{4096, 3072, 2560, 2048, 1600, 1280, 1024};
inline constexpr std::array<int, 5> kReferenceQualityLadder{92, 86, 80, 72, 64};
inline constexpr std::uint32_t kReferenceSvgSide = 4096;

// Each channel becomes (c * a + (255 - a) * 255 + 127) / 255; alpha dropped.
Picture flatten_onto_white(const Picture& rgba);

// PNG (8-bit RGBA) of the SVG drawn with its longer side `side` pixels
// (enlarged or reduced). Errors: "无法读取 SVG 原图：" + the renderer's text,
// "无法创建 SVG 预览图" (a side of 0, or a size the canvas cannot hold),
// "无法导出 SVG 预览图：" + the encoder's text.
core::Result<std::vector<std::uint8_t>> rasterize_svg_preview(std::span<const std::uint8_t> svg, std::uint32_t side);

// Baseline JPEG of the picture flattened onto white; "参考图 JPEG 压缩失败：" + the encoder's text.
core::Result<std::vector<std::uint8_t>> encode_reference_jpeg(const Picture& rgba, int quality);

struct EncodedImage {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

// SVG is rasterised at 4096 and compressed as PNG; PNG, JPEG and WebP at
// most 6 MiB pass unchanged (MIME text as given); everything else is decoded
// once and encoded as JPEG down the ladders (sides 4096..1024 with the
// Lanczos-3 filter, qualities 92..64; a side giving the previous size is
// skipped) until a result fits, else the shortest result. Decoding errors:
// "参考图格式转换失败：" + the codec's text.
core::Result<EncodedImage> compress_reference_image(std::span<const std::uint8_t> bytes, std::string_view mime);

// "data:image/png;base64," + the picture re-encoded as PNG. Errors:
// "参考图格式转换失败：" / "参考图 PNG 编码失败：" + the codec's text.
core::Result<std::string> image_bytes_to_png_data_url(std::span<const std::uint8_t> bytes);

// image/png, image/jpg, image/jpeg, image/gif, image/webp (ASCII case
// ignored, whole text).
bool is_passthrough_image_mime(std::string_view mime);

// An image source as something the image features can send: a data URL
// (pass-through types as they are, others re-encoded as PNG), an http(s)
// address unchanged, a file (by file or asset URL, or path) read into a data
// URL, or a plain text that names no file, unchanged. Errors: "empty image
// source", "local image source does not exist or is not a file" (a file or
// asset URL naming no file), the system's text, the data URL decoder's text.
// The file is picked: one `kept` holds is refused.
core::Result<std::string> resolve_local_image_source(std::string_view source, const platform::KeptFromChildren& kept);

}  // namespace velmora::imaging
