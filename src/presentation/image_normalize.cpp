/*
 * Prepares a picture file for embedding, with the cheap tests ahead of the costly ones. For raster
 * files the format and declared dimensions are read first, then the whole file is loaded under a
 * limit and decoded; an SVG skips the header tests and is rasterized to PNG bytes that join the
 * same path. Transparency is judged from the bytes before scaling and decides the output encoding.
 */
#include "presentation/image_normalize.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/text.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/image_utils.hpp"

namespace velmora::presentation {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads at most `limit` + 1 bytes, so that a file grown past the limit shows.
core::Result<Bytes> read_limited(const std::filesystem::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("无法读取 PPT 图片");
  Bytes bytes;
  char buffer[65536];
  while (in && bytes.size() <= limit) {
    // The loop condition keeps size() at or below the limit, so the subtraction cannot wrap. With
    // a limit of 15, the first read asks for 16 bytes.
    in.read(buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size())));
    // The last read is usually short and ends the loop, yet its gcount() bytes still belong to the
    // result.
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  return bytes;
}

// Whether the file itself declares transparency (PNG colour type or tRNS,
// WebP alpha); other formats are judged by their decoded pixels.
bool declares_alpha(const Bytes& bytes, imaging::ImageFormat format, const imaging::Picture& decoded) {
  const auto text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Byte 25 is the PNG colour type; 4 and 6 carry an alpha channel. Palette transparency shows up
  // as a tRNS chunk instead.
  if (format == imaging::ImageFormat::Png)
    return (bytes.size() > 25 && (bytes[25] == 4 || bytes[25] == 6)) || text.find("tRNS") != std::string_view::npos;
  if (format == imaging::ImageFormat::Jpeg) return false;
  // VP8X keeps its alpha flag in byte 20, VP8L in the last byte of its packed dimensions.
  // substr(12) throws on fewer than 12 bytes.
  if (format == imaging::ImageFormat::Webp)
    return (text.substr(12, 4) == "VP8X" && bytes.size() > 20 && (bytes[20] & 0x10) != 0) ||
           (text.substr(12, 4) == "VP8L" && bytes.size() > 24 && (bytes[24] & 0x10) != 0);
  for (std::size_t i = 3; i < decoded.pixels.size(); i += 4)
    if (decoded.pixels[i] != 255) return true;
  return false;
}

// Alpha is discarded without blending, which suits pictures already judged opaque. The input must
// have four channels.
imaging::Picture drop_alpha(const imaging::Picture& rgba) {
  imaging::Picture rgb{.width = rgba.width, .height = rgba.height, .channels = 3, .pixels = {}};
  rgb.pixels.reserve(static_cast<std::size_t>(rgba.width) * rgba.height * 3);
  for (std::size_t i = 0; i + 3 < rgba.pixels.size(); i += 4)
    rgb.pixels.insert(rgb.pixels.end(), rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                      rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  return rgb;
}

}  // namespace

core::Result<TrustedImage> normalize_presentation_image(const std::filesystem::path& source) {
  const bool svg = core::ascii_lower(source.filename().string()).ends_with(".svg");
  std::error_code error;
  const auto file_size = std::filesystem::file_size(source, error);
  if (error) return core::fail("无法读取 PPT 图片：" + error.message());
  std::optional<imaging::ImageSize> header;
  if (!svg) {
    auto head = read_limited(source, 15);
    VELMORA_TRY(head);
    if (!imaging::detect_image_format(*head)) return core::fail("PPT 图片内容不是有效的 PNG/JPG/WebP 等栅格图片");
    auto size = imaging::read_image_size(source);
    if (!size) return core::fail("无法读取 PPT 图片尺寸");
    header = *size;
  }
  // Tested after the format, so a large file that is no picture gets the format message.
  if (file_size > kMaxSourceImageBytes) return core::fail("PPT 单张原图不能超过 20MB");
  if (header) {
    // The 64-bit product keeps huge declared sides from wrapping to a small pixel count.
    const std::uint64_t pixels = static_cast<std::uint64_t>(header->width) * header->height;
    if (header->width == 0 || header->height == 0 || pixels > kMaxSourceImagePixels)
      return core::fail("PPT 原图超过 4000 万像素，请缩小图片后重试");
  }
  auto bytes = read_limited(source, kMaxSourceImageBytes);
  VELMORA_TRY(bytes);
  // The file may have grown since file_size was taken; the extra byte read reveals it.
  if (bytes->size() > kMaxSourceImageBytes) return core::fail("PPT 图片超过安全读取限制");
  if (svg) {
    auto png = imaging::rasterize_svg_preview(*bytes, kNormalizedImageSide);
    VELMORA_TRY(png);
    *bytes = std::move(*png);
  } else if (static_cast<std::uint64_t>(header->width) * header->height * 4 > kDecodeAllocationLimit) {
    return core::fail("PPT 图片解码失败，请重新导出为 PNG 或 JPG");
  }
  // Detected again because SVG input has become PNG by now.
  const auto format = imaging::detect_image_format(*bytes);
  if (!format) return core::fail("PPT 图片尺寸无效");
  auto picture = imaging::decode_image(*bytes);
  if (!picture) return core::fail("PPT 图片解码失败，请重新导出为 PNG 或 JPG");
  // The pixel limit was applied to the header read earlier, so different decoded dimensions would
  // have escaped it.
  if (header && (header->width != picture->width || header->height != picture->height))
    return core::fail("PPT 图片在读取期间发生变化，请重试");
  const bool alpha = declares_alpha(*bytes, *format, *picture);

  if (picture->width > kNormalizedImageSide || picture->height > kNormalizedImageSide) {
    // The smaller ratio fits both sides: 4000 x 3000 gives 0.48 and so 1920 x 1440.
    const double scale = std::min(static_cast<double>(kNormalizedImageSide) / picture->width,
                                  static_cast<double>(kNormalizedImageSide) / picture->height);
    // A very thin picture could round to zero: 10000 x 1 scales its height to 0.192, which is
    // raised to 1.
    const auto width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(picture->width * scale)));
    const auto height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(picture->height * scale)));
    auto resized = imaging::resize_picture(*picture, width, height, imaging::ResizeFilter::Triangle);
    if (!resized) return core::fail("PPT 图片标准化失败：" + resized.error());
    picture = std::move(*resized);
  }
  auto encoded = alpha ? imaging::encode_png(*picture) : imaging::encode_jpeg(drop_alpha(*picture), 88);
  if (!encoded) return core::fail("PPT 图片标准化失败：" + encoded.error());
  // The dimensions are those after scaling, because check_trusted_image compares them with the
  // encoded header.
  return TrustedImage{.bytes = std::string(encoded->begin(), encoded->end()),
                      .format = alpha ? "png" : "jpg",
                      .width = picture->width,
                      .height = picture->height};
}

}  // namespace velmora::presentation
