/*
 * Brings an image source down to decoded pixels and offers them to the clipboard in up to three
 * formats. copy_image_source sorts the source into a data URL, a local file or a web address, the
 * file and byte helpers decode it, and write_image_to_clipboard does the rest. The formats are
 * prepared before the clipboard is opened, so a picture that cannot be converted leaves the old
 * contents alone.
 */
#include "net/clipboard_copy.hpp"

#include <thread>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "net/client_builders.hpp"
#include "platform/process_tree.hpp"
#include "shell/app_handle.hpp"
#include "storage/data_url.hpp"
#include "storage/local_paths.hpp"

namespace velmora::net {
namespace {

// The largest signed 32-bit value, since width and height are signed fields in the bitmap header.
constexpr std::uint64_t kMaxHeaderDimension = 2'147'483'647;
constexpr std::size_t kDibHeaderBytes = 40;

// Stores the low byte first on any host. It writes by index and does not grow the vector, so the
// four bytes from `at` must already exist.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Flattening onto white, as the clipboard's 24-bit formats cannot hold alpha.
std::uint8_t over_white(std::uint8_t channel, std::uint8_t alpha) {
  if (alpha == 255) return channel;
  if (alpha == 0) return 255;
  // Adding 127 rounds to the nearest value instead of down: channel 10 with alpha 100 gives (1000
  // + 39525 + 127) / 255 = 159, where plain division would give 158.
  return static_cast<std::uint8_t>((channel * alpha + (255 - alpha) * 255 + 127) / 255);
}

imaging::Picture as_rgba(const imaging::Picture& picture) {
  if (picture.channels == 4) return picture;
  imaging::Picture rgba{picture.width, picture.height, 4, {}};
  rgba.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height * 4);
  // The bound stops before an incomplete last pixel, so no read passes the end of the buffer.
  for (std::size_t i = 0; i + 2 < picture.pixels.size(); i += picture.channels) {
    rgba.pixels.insert(rgba.pixels.end(), {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2], 255});
  }
  return rgba;
}

}  // namespace

core::Result<std::vector<std::uint8_t>> packed_dib(const imaging::Picture& picture) {
  const std::uint64_t width = picture.width;
  const std::uint64_t height = picture.height;
  if (width == 0 || height == 0) return core::fail("empty image");
  if (width > kMaxHeaderDimension) return core::fail("image width is too large");
  if (height > kMaxHeaderDimension) return core::fail("image height is too large");
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and a stride of 16.
  const std::uint64_t stride = (width * 3 + 3) / 4 * 4;
  // Cannot overflow: with both sides held below 2^31 by the checks above, the product stays under
  // 2^64.
  const std::uint64_t image_size = stride * height;
  if (image_size >= (std::uint64_t{1} << 32)) return core::fail("image is too large for clipboard");

  // The loop below reads width * height * 4 bytes from this copy, so the picture's pixels must
  // match its stated dimensions.
  const imaging::Picture rgba = as_rgba(picture);
  // The zero fill matters: it supplies the row padding and the header fields not written below,
  // among them the compression field at offset 16, where 0 means uncompressed.
  std::vector<std::uint8_t> dib(kDibHeaderBytes + image_size, 0);
  put_u32(dib, 0, kDibHeaderBytes);
  put_u32(dib, 4, static_cast<std::uint32_t>(width));
  // A positive height declares the rows bottom-up, which the row loop must match.
  put_u32(dib, 8, static_cast<std::uint32_t>(height));
  put_u16(dib, 12, 1);
  put_u16(dib, 14, 24);
  put_u32(dib, 20, static_cast<std::uint32_t>(image_size));
  for (std::uint64_t row = 0; row < height; ++row) {
    // Takes the source rows from the end: in a picture of 3 rows, target row 0 reads source row 2.
    const std::uint8_t* source = rgba.pixels.data() + (height - 1 - row) * width * 4;
    std::uint8_t* target = dib.data() + kDibHeaderBytes + row * stride;
    for (std::uint64_t x = 0; x < width; ++x, source += 4, target += 3) {
      // The format stores blue, green, red, the reverse of the source order.
      target[0] = over_white(source[2], source[3]);
      target[1] = over_white(source[1], source[3]);
      target[2] = over_white(source[0], source[3]);
    }
  }
  return dib;
}

core::Result<void> write_image_to_clipboard(const imaging::Picture& picture, platform::Clipboard& clipboard,
                                            const ClipboardOpenPolicy& policy) {
  auto dib = packed_dib(picture);
  VELMORA_TRY(dib);
  const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
  std::optional<std::vector<std::uint8_t>> bitmap;
  // A copy, because the DIB bytes are themselves moved into the clipboard later.
  if (pixels <= kClipboardBitmapMaxPixels) bitmap = *dib;
  std::optional<std::vector<std::uint8_t>> png;
  if (pixels <= kClipboardPngMaxPixels) {
    // Without a PNG the picture is still offered in the bitmap formats.
    if (auto encoded = imaging::encode_png(as_rgba(picture))) png = std::move(*encoded);
  }

  bool opened = false;
  // Another program may hold the clipboard for a moment, hence the retries. With the default
  // policy, eight failed attempts wait 160 ms in total; a policy of 0 attempts fails without
  // trying.
  for (int attempt = 0; attempt < policy.attempts && !opened; ++attempt) {
    opened = clipboard.open();
    if (!opened) {
      if (policy.wait) policy.wait(policy.pause);
      else std::this_thread::sleep_for(policy.pause);
    }
  }
  if (!opened) return core::fail(platform::clipboard_failure_text(clipboard, "OpenClipboard failed"));
  if (!clipboard.empty()) {
    clipboard.close();
    return core::fail("EmptyClipboard failed");
  }
  bool standard = false;
  if (bitmap) standard = clipboard.set(platform::kClipboardBitmap, std::move(*bitmap)) || standard;
  // The call stands left of `||` so that it runs even when the bitmap was accepted; the other way
  // round, short-circuiting would skip the DIB.
  standard = clipboard.set(platform::kClipboardDib, std::move(*dib)) || standard;
  if (png) (void)clipboard.set(platform::kClipboardPng, std::move(*png));
  clipboard.close();
  // One accepted standard format is enough. A PNG alone does not count as success, and a refused
  // PNG does not count as failure.
  if (!standard) return core::fail("standard bitmap clipboard formats failed");
  return {};
}

core::Result<void> copy_image_file_to_clipboard(const std::filesystem::path& path,
                                                const platform::KeptFromChildren& kept, platform::Clipboard& clipboard,
                                                const ClipboardOpenPolicy& policy) {
  auto picture = imaging::decode_image_file(path, kept);
  VELMORA_TRY(picture);
  return write_image_to_clipboard(*picture, clipboard, policy);
}

core::Result<void> copy_image_bytes_to_clipboard(std::span<const std::uint8_t> bytes, platform::Clipboard& clipboard,
                                                 const ClipboardOpenPolicy& policy) {
  auto picture = imaging::decode_image(bytes);
  VELMORA_TRY(picture);
  return write_image_to_clipboard(*picture, clipboard, policy);
}

core::Result<void> copy_image_source(const shell::AppHandle& app, std::string_view source, platform::Clipboard& clipboard) {
  const std::string_view trimmed = core::trim_unicode(source);
  if (trimmed.empty()) return core::fail("empty image source");
  if (trimmed.size() > 10 && trimmed.starts_with("data:image/")) {
    const auto comma = trimmed.find(',');
    if (comma == std::string_view::npos) return core::fail("invalid data url");
    auto bytes = storage::decode_strict_base64(trimmed.substr(comma + 1));
    VELMORA_TRY(bytes);
    return copy_image_bytes_to_clipboard(*bytes, clipboard);
  }
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as not existing instead of
  // throwing, and the source goes on to the next test.
  if (const auto path = storage::file_or_asset_url_to_path(trimmed); path && std::filesystem::exists(*path, ec)) {
    return copy_image_file_to_clipboard(*path, app.process_tree().kept(), clipboard);
  }
  // Tried before the web schemes, so text that names an existing file is read from disk.
  if (std::filesystem::exists(std::filesystem::path(trimmed), ec)) {
    return copy_image_file_to_clipboard(std::filesystem::path(trimmed), app.process_tree().kept(), clipboard);
  }
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    auto client = build_blocking_client(app, std::nullopt, kClipboardDownloadTimeout);
    VELMORA_TRY(client);
    HttpRequest request = get_request(std::string(trimmed));
    request.max_body_bytes = kClipboardMaxDownloadBytes;
    const auto response = (*client)->send(std::move(request));
    if (!response) return core::fail(response.error().message);
    return copy_image_bytes_to_clipboard(core::byte_span(response->body), clipboard);
  }
  return core::fail("unsupported image source: " + std::string(trimmed));
}

}  // namespace velmora::net
