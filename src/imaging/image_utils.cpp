/*
 * Prepares pictures for sending: drawings become PNG, references become JPEG under a size limit
 * where one can be reached, and image sources become data URLs. compress_reference_image and
 * resolve_local_image_source both let common formats through and otherwise decode the bytes into a
 * Picture and encode it again. The SVG path draws on a cairo surface, converts its pixels to
 * straight RGBA and ends in the PNG encoder. The SVG helpers call through a function table that
 * rasterize_svg_preview loads first, so they may run only after that load succeeded.
 */
#include "imaging/image_utils.hpp"


#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "imaging/image_libraries.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "storage/data_url.hpp"
#include "storage/file_io.hpp"
#include "storage/local_paths.hpp"
#include "storage/mime_types.hpp"

namespace velmora::imaging {
namespace {

// After a load_svg() that succeeded.
const detail::SvgFunctions& svg_library() { return detail::svg_functions(); }

// The largest width whose row of 4-byte pixels still fits a signed 32-bit byte count: 536,870,911
// * 4 = 2,147,483,644.
constexpr std::uint32_t kMaxSvgPreviewWidth = 536'870'911;

// Holds one GObject reference and drops it on every return path. Copying is off because two owners
// would drop the same reference twice.
template <class G>
class GOwned {
 public:
  explicit GOwned(G* object) : object_(object) {}
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  ~GOwned() {
    if (object_) svg_library().g_object_unref(object_);
  }
  G* get() const { return object_; }

 private:
  G* object_;
};

// Takes over `error`: the message is copied before the free, and the caller's pointer is dead
// afterwards. A null error is accepted.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) svg_library().g_error_free(error);
  return text;
}

// The rounded, clamped pixel length of one side.
std::uint32_t pixel_length(double user_units, double scale, std::uint32_t side) {
  double length = std::round(user_units * scale);  // halves away from zero
  // A sliver keeps one pixel: 0.1 units at scale 0.5 round to 0 and are raised to 1. NaN passes
  // through both calls, since comparisons with it are false, and a side of 0 pulls the result to
  // 0; both end as the 0 that the caller refuses.
  length = std::min(std::max(length, 1.0), static_cast<double>(side));
  if (!(length > 0)) return 0;  // negative or NaN
  if (length >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(length);
}

// The SVG's size in user units: its intrinsic size, else its viewBox, else 100 x 100.
std::pair<double, double> svg_size(RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  if (svg_library().rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return {width, height};
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_viewbox = FALSE;
  RsvgLength declared_width{};
  RsvgLength declared_height{};
  RsvgRectangle viewbox{};
  svg_library().rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &declared_width, &has_height, &declared_height, &has_viewbox,
                                       &viewbox);
  if (has_viewbox) return {viewbox.width, viewbox.height};
  return {100.0, 100.0};
}

// Cairo's premultiplied native-endian ARGB as straight RGBA.
Picture unpremultiplied_rgba(cairo_surface_t* surface, std::uint32_t width, std::uint32_t height) {
  // Pending drawing must reach the memory before the pixels are read directly.
  svg_library().cairo_surface_flush(surface);
  const unsigned char* data = svg_library().cairo_image_surface_get_data(surface);
  const int stride = svg_library().cairo_image_surface_get_stride(surface);
  Picture picture{width, height, 4, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows start every `stride` bytes, which can be more than width * 4, while the output rows are
    // packed.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t alpha = pixel >> 24;
      auto channel = [&](int shift) -> std::uint8_t {
        const std::uint32_t premultiplied = (pixel >> shift) & 0xFF;
        // A fully transparent pixel has no colour to recover, and the division below would be by
        // zero.
        if (alpha == 0) return 0;
        // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16,320 + 64) / 128 = 128.
        // The cap stops a colour greater than its alpha from wrapping.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
      };
      std::uint8_t* out = &picture.pixels[(std::size_t{y} * width + x) * 4];
      out[0] = channel(16);
      out[1] = channel(8);
      out[2] = channel(0);
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return picture;
}

// GIF is not among these, so compress_reference_image re-encodes it, while
// is_passthrough_image_mime adds it for data URLs.
bool is_compress_passthrough(std::string_view mime) {
  for (const auto known : {"image/png", "image/jpg", "image/jpeg", "image/webp"}) {
    if (core::equals_ignore_ascii_case(mime, known)) return true;
  }
  return false;
}

core::Result<std::vector<std::uint8_t>> encode_flattened_jpeg(const Picture& rgb, int quality) {
  auto encoded = encode_jpeg(rgb, quality);
  if (!encoded) return core::fail("参考图 JPEG 压缩失败：" + encoded.error());
  return encoded;
}

// Fits within side x side, aspect kept, each side rounded and at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  // The smaller ratio lets both sides fit: 6000 x 4000 into 4096 takes 0.683 rather than 1.024 and
  // gives 4096 x 2731.
  const double ratio = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
  const auto scaled = [&](std::uint32_t length) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * ratio)));
  };
  return {scaled(width), scaled(height)};
}

std::string data_url_of(std::string_view mime, std::span<const std::uint8_t> bytes) {
  return "data:" + std::string(mime) + ";base64," + core::base64_encode(bytes);
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Expects four channels per pixel. Adding 127 rounds to nearest: black at alpha 128 gives (0 + 127
// * 255 + 127) / 255 = 127, while alpha 255 keeps the colour exactly.
Picture flatten_onto_white(const Picture& rgba) {
  Picture rgb{rgba.width, rgba.height, 3, std::vector<std::uint8_t>(std::size_t{rgba.width} * rgba.height * 3)};
  for (std::size_t i = 0, o = 0; i < rgba.pixels.size(); i += 4, o += 3) {
    const std::uint32_t alpha = rgba.pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      rgb.pixels[o + c] = static_cast<std::uint8_t>((rgba.pixels[i + c] * alpha + (255 - alpha) * 255 + 127) / 255);
    }
  }
  return rgb;
}

core::Result<std::vector<std::uint8_t>> rasterize_svg_preview(std::span<const std::uint8_t> svg, std::uint32_t side) {
  VELMORA_TRY(detail::load_svg());
  GError* error = nullptr;
  RsvgHandle* raw = svg_library().rsvg_handle_new_from_data(svg.data(), svg.size(), &error);
  if (!raw) return core::fail("无法读取 SVG 原图：" + take_error(error));
  GOwned<RsvgHandle> handle(raw);

  const auto [width, height] = svg_size(handle.get());
  const double longest = std::max(width, height);
  // One scale for both axes keeps the aspect: 300 x 150 units at side 4096 scale by 13.65 to 4096
  // x 2048 pixels.
  const double scale = static_cast<double>(side) / (std::isnan(longest) ? width : longest);
  const std::uint32_t pixel_width = pixel_length(width, scale, side);
  const std::uint32_t pixel_height = pixel_length(height, scale, side);
  if (pixel_width == 0 || pixel_height == 0 || pixel_width > kMaxSvgPreviewWidth) return core::fail("无法创建 SVG 预览图");

  cairo_surface_t* surface =
      svg_library().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixel_width), static_cast<int>(pixel_height));
  // Cairo reports failure through the surface's status, not a null pointer, and even a failed
  // surface is destroyed.
  if (svg_library().cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    svg_library().cairo_surface_destroy(surface);
    return core::fail("无法创建 SVG 预览图");
  }
  cairo_t* context = svg_library().cairo_create(surface);
  svg_library().cairo_scale(context, scale, scale);
  // The viewport stays in user units because the context already scales; pixel sizes here would be
  // scaled twice.
  const RsvgRectangle viewport{0, 0, width, height};
  const bool drawn = svg_library().rsvg_handle_render_document(handle.get(), context, &viewport, &error);
  svg_library().cairo_destroy(context);
  if (!drawn) {
    svg_library().cairo_surface_destroy(surface);
    return core::fail("无法导出 SVG 预览图：" + take_error(error));
  }
  // The pixels are copied out, so the surface can go before the encoding starts.
  const Picture picture = unpremultiplied_rgba(surface, pixel_width, pixel_height);
  svg_library().cairo_surface_destroy(surface);
  auto png = encode_png(picture);
  if (!png) return core::fail("无法导出 SVG 预览图：" + png.error());
  return png;
}

core::Result<std::vector<std::uint8_t>> encode_reference_jpeg(const Picture& rgba, int quality) {
  return encode_flattened_jpeg(flatten_onto_white(rgba), quality);
}

core::Result<EncodedImage> compress_reference_image(std::span<const std::uint8_t> bytes, std::string_view mime) {
  if (core::equals_ignore_ascii_case(mime, "image/svg+xml")) {
    // The second call gets the PNG type, so it cannot enter this branch again; a large PNG then
    // goes down the ladders like any other picture.
    auto png = rasterize_svg_preview(bytes, kReferenceSvgSide);
    VELMORA_TRY(png);
    return compress_reference_image(*png, "image/png");
  }
  // Judged by the given type and the byte count alone: nothing is decoded, so pixel dimensions
  // play no part.
  if (is_compress_passthrough(mime) && bytes.size() <= kReferenceSizeLimitBytes) {
    return EncodedImage{{bytes.begin(), bytes.end()}, std::string(mime)};
  }
  auto decoded = decode_image(bytes);
  if (!decoded) return core::fail("参考图格式转换失败：" + decoded.error());

  const std::uint32_t longest = std::max({decoded->width, decoded->height, 1U});
  std::optional<std::vector<std::uint8_t>> best;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_size;
  for (const std::uint32_t side : kReferenceSideLadder) {
    std::optional<Picture> resized;
    if (longest > side) {
      const auto [width, height] = fit_within(decoded->width, decoded->height, side);
      // Each step shrinks the full decoded picture, not the previous step's result, so resampling
      // losses do not add up.
      auto step = resize_picture(*decoded, width, height, ResizeFilter::Lanczos3);
      if (!step) return core::fail("参考图格式转换失败：" + step.error());
      resized = std::move(*step);
    }
    const Picture& step = resized ? *resized : *decoded;
    const std::pair size{step.width, step.height};
    // A picture 2000 pixels long is left unresized by 4096, 3072, 2560 and 2048; only the first of
    // these is encoded, and the next new size comes at 1600.
    if (last_size == size) continue;
    last_size = size;
    const Picture rgb = flatten_onto_white(step);
    for (const int quality : kReferenceQualityLadder) {
      auto jpeg = encode_flattened_jpeg(rgb, quality);
      VELMORA_TRY(jpeg);
      // The first fit wins, so all qualities of a larger side are tried before a smaller side:
      // 4096 at 64 comes before 3072 at 92.
      if (jpeg->size() <= kReferenceSizeLimitBytes) return EncodedImage{std::move(*jpeg), "image/jpeg"};
      if (!best || jpeg->size() < best->size()) best = std::move(*jpeg);
    }
  }
  // `best` is set here: the first side is never skipped, and each of its encodings either returns
  // or is compared into `best`.
  return EncodedImage{std::move(*best), "image/jpeg"};
}

// Keeps the decoded picture's size and does not flatten it; the reference size limit is not
// applied here.
core::Result<std::string> image_bytes_to_png_data_url(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_image(bytes);
  if (!decoded) return core::fail("参考图格式转换失败：" + decoded.error());
  auto png = encode_png(*decoded);
  if (!png) return core::fail("参考图 PNG 编码失败：" + png.error());
  return data_url_of("image/png", *png);
}

bool is_passthrough_image_mime(std::string_view mime) {
  return is_compress_passthrough(mime) || core::equals_ignore_ascii_case(mime, "image/gif");
}

core::Result<std::string> resolve_local_image_source(std::string_view source, const platform::KeptFromChildren& kept) {
  const std::string_view trimmed = core::trim_unicode(source);
  if (trimmed.empty()) return core::fail("empty image source");
  if (trimmed.starts_with("data:image/")) {
    // Decoded even for types that pass through, so a data URL the decoder rejects is an error
    // whatever its type.
    auto decoded = storage::decode_reference_image_data_url(trimmed);
    VELMORA_TRY(decoded);
    if (is_passthrough_image_mime(decoded->mime)) return std::string(trimmed);
    return image_bytes_to_png_data_url(decoded->bytes);
  }
  std::filesystem::path path;
  // A file or asset URL must name an existing file, whereas plain text that names none is handed
  // back unchanged further down.
  if (auto converted = storage::file_or_asset_url_to_path(trimmed)) {
    if (storage::path_kind(*converted) != storage::PathKind::File) {
      return core::fail("local image source does not exist or is not a file");
    }
    path = std::move(*converted);
  } else {
    // Answered before the path check below, so a web address is not looked up as a file name.
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
    path = std::string(trimmed);
  }
  if (storage::path_kind(path) != storage::PathKind::File) return std::string(trimmed);
  auto bytes = storage::read_file_bytes(path, kept);
  if (!bytes) return core::fail(platform::os_error_text(bytes.error()));
  // The type comes from the file's extension, not its contents: a pass-through extension sends the
  // bytes undecoded, and another one makes them go through the decoder.
  const std::string mime = storage::mime_type_for_extension(path);
  if (is_passthrough_image_mime(mime)) return data_url_of(mime, as_bytes(*bytes));
  return image_bytes_to_png_data_url(as_bytes(*bytes));
}

}  // namespace velmora::imaging
