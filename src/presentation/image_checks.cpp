/*
 * Checks the bytes of supplied pictures and records each accepted attachment once per deck.
 * resolve_slide_images collects a slide's ids, looks up the new ones and passes them to
 * check_trusted_image, which applies the limits and picks the PNG or JPEG check from the declared
 * format. The caller's EmbeddedImageSet carries the index and byte total from slide to slide, so
 * one set has to serve the whole deck. Headers and end markers are read; pixel data is not
 * decoded.
 */
#include "presentation/image_checks.hpp"

#include <array>

#include "core/text.hpp"

namespace velmora::presentation {
namespace {

constexpr std::string_view kHeaderMismatch = "Image header dimensions/format do not match supplied dimensions";

// A plain char may be signed, so without the cast 0xFF could widen to 0xFFFFFFFF and match no
// marker. The index is not checked; callers do that first.
std::uint32_t byte_at(std::string_view data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

std::uint32_t big_endian16(std::string_view data, std::size_t i) { return byte_at(data, i) << 8 | byte_at(data, i + 1); }

std::uint32_t big_endian32(std::string_view data, std::size_t i) {
  return big_endian16(data, i) << 16 | big_endian16(data, i + 2);
}

core::Result<void> check_png(std::string_view data, const TrustedImage& image) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // Both this literal and kIend start with NUL bytes, so their lengths are given; otherwise the
  // views would be empty.
  constexpr std::string_view kIhdrHead{"\0\0\0\x0dIHDR", 8};
  constexpr std::string_view kIend{"\0\0\0\0IEND\xae\x42\x60\x82", 12};
  // 45 bytes are the signature (8), the IHDR chunk (25) and IEND (12), so the fixed offsets below
  // stay in range.
  if (data.size() < 45 || data.substr(0, 8) != kSignature || data.substr(8, 8) != kIhdrHead ||
      data.substr(data.size() - 12) != kIend)
    return core::fail("PNG signature/IHDR/IEND is invalid");
  if (byte_at(data, 26) != 0 || byte_at(data, 27) != 0 || byte_at(data, 28) > 1)
    return core::fail("Invalid PNG header");
  if (big_endian32(data, 16) != image.width || big_endian32(data, 20) != image.height)
    return core::fail(std::string(kHeaderMismatch));
  return {};
}

// Walks the marker segments up to the first baseline, extended or progressive frame header.
bool jpeg_frame_matches(std::string_view data, const TrustedImage& image) {
  // The size test also keeps size() - 2 from wrapping. Bytes after the closing FF D9 make the
  // picture fail.
  if (data.size() < 3 || byte_at(data, 0) != 0xFF || byte_at(data, 1) != 0xD8 ||
      byte_at(data, data.size() - 2) != 0xFF || byte_at(data, data.size() - 1) != 0xD9)
    return false;
  std::size_t at = 2;
  while (true) {
    if (at >= data.size() || byte_at(data, at) != 0xFF) return false;
    while (at < data.size() && byte_at(data, at) == 0xFF) ++at;
    if (at >= data.size()) return false;
    const std::uint32_t code = byte_at(data, at++);
    // Reaching scan data or the end before an accepted frame header leaves the dimensions
    // unconfirmed, so the answer is no.
    if (code == 0x00 || code == 0xD8 || code == 0xD9 || code == 0xDA) return false;
    // These markers stand alone; reading a length after them would misplace the walk.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (at + 2 > data.size()) return false;
    // The length counts its own two bytes but not the marker, so adding it to `at` lands on the
    // next 0xFF.
    const std::uint32_t length = big_endian16(data, at);
    if (length < 2 || at + length > data.size()) return false;
    if (code == 0xC0 || code == 0xC1 || code == 0xC2) {
      // A frame header takes 8 bytes plus 3 per component: 11 for grey, 17 for three components.
      if (length < 11 || byte_at(data, at + 2) != 8) return false;
      const std::uint32_t components = byte_at(data, at + 7);
      if ((components != 1 && components != 3 && components != 4) || length != 8 + 3 * components) return false;
      // JPEG stores height before width.
      return big_endian16(data, at + 3) == image.height && big_endian16(data, at + 5) == image.width;
    }
    at += length;
  }
}

}  // namespace

core::Result<std::string> check_trusted_image(const TrustedImage& image) {
  if (image.bytes.empty() || image.bytes.size() > kMaxImageBytes)
    return core::fail("Image must contain 1 byte..=20 MiB");
  if (image.width < 1 || image.width > 16384 || image.height < 1 || image.height > 16384 ||
      static_cast<std::uint64_t>(image.width) * image.height > 16000000)
    return core::fail("Image dimensions must be positive, <=16384 per edge and <=16 megapixels");
  const std::string format = core::ascii_lower(image.format);
  if (format == "png") {
    auto checked = check_png(image.bytes, image);
    VELMORA_TRY(checked);
    return std::string("png");
  }
  if (format == "jpg" || format == "jpeg") {
    if (!jpeg_frame_matches(image.bytes, image)) return core::fail(std::string(kHeaderMismatch));
    return std::string("jpg");
  }
  return core::fail("Only PNG and JPEG images are supported; preprocess the attachment first");
}

core::Result<std::optional<std::size_t>> resolve_slide_images(const ChatPresentationSlide& slide,
                                                              std::string_view label, const TrustedImages& trusted,
                                                              EmbeddedImageSet& set) {
  std::vector<const std::string*> ids;
  if (slide.imageAttachmentId) ids.push_back(&*slide.imageAttachmentId);
  if (slide.canvasImages)
    for (const auto& image : *slide.canvasImages) ids.push_back(&image.imageAttachmentId);
  for (const std::string* id : ids) {
    // A repeated id is neither checked nor counted again.
    if (set.index.contains(*id)) continue;
    const auto found = trusted.find(*id);
    if (found == trusted.end())
      return core::fail(std::string(label) + ": requested imageAttachmentId is not present in trusted image map");
    auto extension = check_trusted_image(found->second);
    if (!extension) return core::fail(std::string(label) + ": " + extension.error());
    set.total_bytes += found->second.bytes.size();
    if (set.total_bytes > kMaxDeckImageBytes) return core::fail("Presentation exceeds 100 MiB of unique embedded images");
    // The position is taken before push_back, so it equals the new element's index.
    set.index.emplace(*id, set.images.size());
    set.images.push_back(EmbeddedImage{.attachment_id = *id, .extension = std::move(*extension)});
  }
  if (!slide.imageAttachmentId) return std::optional<std::size_t>{};
  return std::optional<std::size_t>{set.index.at(*slide.imageAttachmentId)};
}

}  // namespace velmora::presentation
