/*
 * Recognises an image by its first bytes, opens it with the matching libvips loader, and converts,
 * reduces or encodes it. Decoding goes from the signature through load to rgba_image, which only
 * extends a pipeline; the pixels are computed when copy_out writes them to memory. The function
 * table behind vips() is shared, and ensure_vips has to succeed before it is used. Failures come
 * back as core::Result, with the text taken from the libvips error buffer where libvips reported
 * them.
 */
#include "imaging/image_codec.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>


#include <array>
#include <cstring>
#include <utility>

#include "core/result.hpp"
#include "imaging/image_libraries.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::imaging {
namespace {

using namespace std::string_view_literals;

// The header quotes these three texts as errors callers can get, so the two places must change
// together.
constexpr std::string_view kUnknownFormatText = "The image format could not be determined";
constexpr std::string_view kAvifUnsupportedText = "The image format Avif is not supported";
constexpr std::string_view kMemoryLimitText = "Memory limit exceeded";

using detail::vips;

// libvips loaded (on the first call) and started, or the text why not.
core::Result<void> ensure_vips() {
  // vips() has no way to report that the library failed to load, so the public functions that need
  // it come through here first and return the error instead.
  auto loaded = detail::load_vips();
  VELMORA_TRY(loaded);
  return {};
}

// Owns one reference to a GObject of libvips.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  // The source is left null, so its destructor releases nothing and the reference keeps a single
  // owner.
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    // The exchange empties the source before reset looks at the old object, so moving a Ref onto
    // itself keeps its reference.
    reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(nullptr); }
  T* get() const { return object_; }
  // For libvips calls that return an object through a pointer. The reference held so far is
  // dropped first, as the call would overwrite it and leak it; the one written becomes this Ref's
  // own.
  T** out() {
    reset(nullptr);
    return &object_;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void reset(T* object) {
    if (object_) vips().g_object_unref(object_);
    object_ = object;
  }
  T* object_ = nullptr;
};

using Image = Ref<VipsImage>;

// The codec's message for the failure just reported, cleared for the next one.
std::string vips_failure() {
  // Copied before the clear, because the buffer belongs to libvips. Without the clear, the next
  // failure would be appended to this one.
  std::string text = vips().vips_error_buffer();
  vips().vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Only the first line is kept: "a\nb\n" has been trimmed to "a\nb" and is now cut to "a".
  if (const std::size_t newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
  return text.empty() ? std::string("image codec failure") : text;
}

bool starts_with(std::span<const std::uint8_t> head, std::string_view signature, std::size_t offset = 0) {
  // A head too short to hold the signature at this offset is no match, which also keeps memcmp
  // within the span.
  if (head.size() < offset + signature.size()) return false;
  return std::memcmp(head.data() + offset, signature.data(), signature.size()) == 0;
}

// Loads with the loader of `format` from a file or from memory.
core::Result<Image> load(ImageFormat format, const std::filesystem::path* file, std::span<const std::uint8_t> bytes) {
  // A null `file` selects `bytes`; otherwise `bytes` is ignored. The image returned is usually
  // still lazy, so the file or the bytes must stay available until its pixels have been copied
  // out.
  Image image;
  // Starts as a failure, so a format value that reaches no case is not taken for a loaded image.
  int rc = -1;
  const char* name = file ? file->c_str() : nullptr;
  Ref<VipsSource> source;
  // The source refers to the caller's memory and does not copy it.
  if (!file) source = Ref<VipsSource>(vips().vips_source_new_from_memory(bytes.data(), bytes.size()));
  switch (format) {
    case ImageFormat::Png:
      rc = file ? vips().vips_pngload(name, image.out(), nullptr) : vips().vips_pngload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Jpeg:
      rc = file ? vips().vips_jpegload(name, image.out(), nullptr) : vips().vips_jpegload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Gif:
      rc = file ? vips().vips_gifload(name, image.out(), nullptr) : vips().vips_gifload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Webp:
      rc = file ? vips().vips_webpload(name, image.out(), nullptr) : vips().vips_webpload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Tiff:
      rc = file ? vips().vips_tiffload(name, image.out(), nullptr) : vips().vips_tiffload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Pnm:
      rc = file ? vips().vips_ppmload(name, image.out(), nullptr) : vips().vips_ppmload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Hdr:
      rc = file ? vips().vips_radload(name, image.out(), nullptr) : vips().vips_radload_source(source.get(), image.out(), nullptr);
      break;
    case ImageFormat::Bmp:
    case ImageFormat::Ico:
    case ImageFormat::Dds:
      // These formats go through ImageMagick, whose memory loader takes the buffer itself and not
      // a VipsSource. Its parameter is a non-const pointer, hence the cast.
      rc = file ? vips().vips_magickload(name, image.out(), nullptr)
                : vips().vips_magickload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), image.out(), nullptr);
      break;
    case ImageFormat::Exr: {
      if (file) {
        rc = vips().vips_openexrload(name, image.out(), nullptr);
        break;
      }
      // The EXR loader reads files only: hand it the bytes as an anonymous file.
      platform::UniqueFd memory(::memfd_create("velmora-exr", MFD_CLOEXEC));
      if (!memory) return core::fail(platform::os_error_text(errno));
      if (auto written = platform::write_all(memory.get(), bytes); !written) return core::fail(written.error());
      // This name leads to the anonymous file only while the descriptor is open, and `memory`
      // closes it at the end of this case.
      const std::string path = "/proc/self/fd/" + std::to_string(memory.get());
      rc = vips().vips_openexrload(path.c_str(), image.out(), nullptr);
      // The loader reads lazily; materialise the pixels while the file exists.
      if (rc == 0) {
        Image copied(vips().vips_image_copy_memory(image.get()));
        if (!copied) return core::fail(vips_failure());
        // The lazy image is replaced by the copy in memory, which no longer needs the descriptor.
        image = std::move(copied);
      }
      break;
    }
    case ImageFormat::Avif:
      return core::fail(std::string(kAvifUnsupportedText));
  }
  if (rc != 0 || !image) return core::fail(vips_failure());
  return image;
}

std::uint64_t decoded_bytes(VipsImage* image) {
  // The first factor is widened to 64 bits so that the whole product is computed in 64 bits. A
  // 1000x1000 RGB image with 16-bit samples gives 1000 x 1000 x 3 x 2 = 6,000,000 bytes.
  return std::uint64_t{static_cast<std::uint32_t>(vips().vips_image_get_width(image))} *
         static_cast<std::uint32_t>(vips().vips_image_get_height(image)) * static_cast<std::uint32_t>(vips().vips_image_get_bands(image)) *
         vips().vips_format_sizeof(vips().vips_image_get_format(image));
}

// The image's pixels copied out of the codec's buffers.
core::Result<Picture> copy_out(const Image& image, std::uint32_t channels) {
  // `channels` is recorded without being compared with the image, so the caller must pass the
  // image's real band count, and the samples must be 8-bit. Otherwise the size of `pixels` would
  // not match width x height x channels.
  std::size_t size = 0;
  // This call runs the pipeline, so damaged pixel data may show up as an error only here, long
  // after the load succeeded.
  void* memory = vips().vips_image_write_to_memory(image.get(), &size);
  if (!memory) return core::fail(vips_failure());
  Picture picture{static_cast<std::uint32_t>(vips().vips_image_get_width(image.get())),
                  static_cast<std::uint32_t>(vips().vips_image_get_height(image.get())), channels, {}};
  const auto* begin = static_cast<const std::uint8_t*>(memory);
  picture.pixels.assign(begin, begin + size);
  // The buffer was allocated by libvips with GLib, so it is released with g_free once its bytes
  // are copied.
  vips().g_free(memory);
  return picture;
}

// Whether the image, decoded and as RGBA, stays within the decode limit.
bool within_decode_limit(VipsImage* image) {
  const auto width = static_cast<std::uint32_t>(vips().vips_image_get_width(image));
  const auto height = static_cast<std::uint32_t>(vips().vips_image_get_height(image));
  // Neither test covers the other. An 8-bit grey image of 12000x12000 decodes to 144,000,000 bytes
  // but needs 576,000,000 as RGBA, over the limit of 536,870,912. A float RGB image of 8000x8000
  // needs only 256,000,000 as RGBA but decodes to 768,000,000.
  return decoded_bytes(image) <= kDecodeMemoryLimitBytes && std::uint64_t{width} * height * 4 <= kDecodeMemoryLimitBytes;
}

// 8-bit sRGB with alpha, as a pipeline the codec computes on demand.
core::Result<Image> rgba_image(Image image) {
  // Checked before the pipeline is extended, from the dimensions alone, so an image that is too
  // large is refused without computing its converted pixels.
  if (!within_decode_limit(image.get())) return core::fail(std::string(kMemoryLimitText));
  Image converted;
  if (vips().vips_colourspace(image.get(), converted.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    return core::fail(vips_failure());
  }
  // Looks at the converted image, not the loaded one, since the colour conversion can change both
  // the sample format and the number of bands.
  if (vips().vips_image_get_format(converted.get()) != VIPS_FORMAT_UCHAR) {
    Image narrowed;
    if (vips().vips_cast_uchar(converted.get(), narrowed.out(), nullptr) != 0) return core::fail(vips_failure());
    converted = std::move(narrowed);
  }
  // Three bands gain an opaque alpha and four are taken as RGBA already; any other count is
  // refused below, because copy_out is told there are 4 channels.
  if (vips().vips_image_get_bands(converted.get()) == 3) {
    Image with_alpha;
    if (vips().vips_addalpha(converted.get(), with_alpha.out(), nullptr) != 0) return core::fail(vips_failure());
    converted = std::move(with_alpha);
  }
  if (vips().vips_image_get_bands(converted.get()) != 4) return core::fail("unsupported number of image channels");
  return converted;
}

// 8-bit sRGB with alpha, computed into memory.
core::Result<Picture> to_rgba(Image image) {
  auto rgba = rgba_image(std::move(image));
  VELMORA_TRY(rgba);
  return copy_out(*rgba, 4);
}

// Resampled from width x height to exactly `to` (not larger) with the filter
// scaled to the reduction.
core::Result<Image> reduce_exactly(const Image& source, std::uint32_t width, std::uint32_t height, ImageSize to,
                                   ResizeFilter filter) {
  const VipsKernel kernel = filter == ResizeFilter::Triangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
  Image reduced;
  // The factors are source over target, so above 1 means smaller: 1000 pixels taken to 300 gives
  // 3.333. Neither target side may be 0.
  if (vips().vips_reduce(source.get(), reduced.out(), static_cast<double>(width) / to.width,
                  static_cast<double>(height) / to.height, "kernel", kernel, nullptr) != 0) {
    return core::fail(vips_failure());
  }
  // The reducer rounds its output size by its own rule; take exactly what was asked.
  const int got_width = vips().vips_image_get_width(reduced.get());
  const int got_height = vips().vips_image_get_height(reduced.get());
  if (got_width == static_cast<int>(to.width) && got_height == static_cast<int>(to.height)) return reduced;
  Image exact;
  // Placed at the top left corner of a canvas of the wanted size. If the reducer gave 299 columns
  // for 300, the last column is repeated to fill the gap.
  if (vips().vips_embed(reduced.get(), exact.out(), 0, 0, static_cast<int>(to.width), static_cast<int>(to.height), "extend",
                 VIPS_EXTEND_COPY, nullptr) != 0) {
    return core::fail(vips_failure());
  }
  return exact;
}

core::Result<ImageFormat> format_of(std::span<const std::uint8_t> head) {
  auto format = detect_image_format(head);
  if (!format) return core::fail(std::string(kUnknownFormatText));
  return *format;
}

core::Result<std::vector<std::uint8_t>> file_head(const std::filesystem::path& path,
                                                  const platform::KeptFromChildren& kept) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(platform::os_error_text(errno));
  // Asked about the open descriptor and before the read, so a refused file yields none of its
  // bytes here.
  if (platform::is_kept_secret(kept, fd.get())) return core::fail(std::string(platform::kSecretRefusedText));
  // Enough for detect_image_format, whose longest reach is 12 bytes: an offset of 8 plus "WEBP",
  // or an offset of 4 plus "ftypavif".
  std::vector<std::uint8_t> head(64);
  const ssize_t got = ::read(fd.get(), head.data(), head.size());
  if (got < 0) return core::fail(platform::os_error_text(errno));
  // A file shorter than 64 bytes gives a shorter head; an empty file gives an empty one, which
  // matches no format and ends as the unknown format error.
  head.resize(static_cast<std::size_t>(got));
  return head;
}

// The format a file's first bytes name.
core::Result<ImageFormat> file_format(const std::filesystem::path& path, const platform::KeptFromChildren& kept) {
  VELMORA_TRY(ensure_vips());
  auto head = file_head(path, kept);
  VELMORA_TRY(head);
  return format_of(*head);
}

// Loads a file with the loader its first bytes name.
core::Result<Image> load_image_file(const std::filesystem::path& path, const platform::KeptFromChildren& kept) {
  auto format = file_format(path, kept);
  VELMORA_TRY(format);
  return load(*format, &path, {});
}

// The factor (1, 2, 4 or 8) by which the decoder of `format` shrinks a
// picture of `size` as it decodes it, for a reduction to `to`: the largest
// that leaves each side at least twice the target, so that the reduction
// after it still averages two or more decoded pixels each way and the
// decoder's coarser shrink does not show. JPEG scales its DCT blocks, WebP
// rescales as it decodes; other decoders cannot shrink (1).
int shrink_on_load_factor(ImageFormat format, ImageSize size, ImageSize to) {
  if (format != ImageFormat::Jpeg && format != ImageFormat::Webp) return 1;
  int factor = 1;
  for (const int next : {2, 4, 8}) {
    // For 4000x3000 to 400x300 the sides must stay at least 800x600: 2 leaves 2000x1500, 4 leaves
    // 1000x750, and 8 would leave 500x375, so the answer is 4. The division rounds down, which
    // leans towards shrinking less, and the 64-bit doubling cannot overflow.
    if (size.width / next < std::uint64_t{2} * to.width || size.height / next < std::uint64_t{2} * to.height) break;
    factor = next;
  }
  return factor;
}

// The file loaded again by its decoder shrinking by `factor` (2, 4 or 8) as
// it decodes; JPEG or WebP only.
core::Result<Image> load_shrunk(ImageFormat format, const std::filesystem::path& path, int factor) {
  Image image;
  // The two loaders name the option differently: JPEG takes the integer divisor, WebP the fraction
  // to keep, so a factor of 4 is passed as 0.25. These are variadic arguments and are not
  // converted, so the fraction has to be a double.
  const int rc = format == ImageFormat::Jpeg
                     ? vips().vips_jpegload(path.c_str(), image.out(), "shrink", factor, nullptr)
                     : vips().vips_webpload(path.c_str(), image.out(), "scale", 1.0 / factor, nullptr);
  if (rc != 0 || !image) return core::fail(vips_failure());
  return image;
}

// An image over the picture's pixels; the picture must outlive it.
Image wrap(const Picture& picture) {
  // Nothing is copied. The result is null when libvips rejects the arguments, for instance when
  // there are too few bytes for the dimensions, so callers test it before use.
  return Image(vips().vips_image_new_from_memory(picture.pixels.data(), picture.pixels.size(), static_cast<int>(picture.width),
                                          static_cast<int>(picture.height), static_cast<int>(picture.channels),
                                          VIPS_FORMAT_UCHAR));
}

core::Result<std::vector<std::uint8_t>> take_buffer(int rc, void* buffer, std::size_t length) {
  // On failure the buffer is left alone. On success it is owned here: copied into a vector, then
  // released with g_free.
  if (rc != 0) return core::fail(vips_failure());
  const auto* begin = static_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> bytes(begin, begin + length);
  vips().g_free(buffer);
  return bytes;
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return ImageFormat::Gif;
  // RIFF is a container for other kinds of file too, and bytes 4 to 7 hold its length, so the type
  // at offset 8 decides.
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return ImageFormat::Webp;
  // The sv suffix keeps the zero bytes as part of the signature. A plain literal would end at the
  // first one, so "II*\0" would be compared as three bytes only.
  if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv) || starts_with(head, "II+\0"sv) ||
      starts_with(head, "MM\0+"sv)) {
    return ImageFormat::Tiff;
  }
  if (starts_with(head, "BM")) return ImageFormat::Bmp;
  if (starts_with(head, "\0\0\1\0"sv) || starts_with(head, "\0\0\2\0"sv)) return ImageFormat::Ico;
  if (starts_with(head, "#?RADIANCE") || starts_with(head, "#?RGBE")) return ImageFormat::Hdr;
  if (starts_with(head, "\x76\x2f\x31\x01")) return ImageFormat::Exr;
  if (starts_with(head, "DDS ")) return ImageFormat::Dds;
  // The first four bytes hold the length of the box, which varies, so the comparison starts after
  // them.
  if (starts_with(head, "ftypavif", 4) || starts_with(head, "ftypavis", 4)) return ImageFormat::Avif;
  // Covers P1 to P7. The size is tested first because the head may hold fewer than two bytes.
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return ImageFormat::Pnm;
  return std::nullopt;
}

core::Result<Picture> decode_image(std::span<const std::uint8_t> bytes) {
  VELMORA_TRY(ensure_vips());
  // The minimum matters for short input, as first() must not be asked for more bytes than the span
  // has.
  auto format = format_of(bytes.first(std::min<std::size_t>(bytes.size(), 64)));
  VELMORA_TRY(format);
  auto image = load(*format, nullptr, bytes);
  VELMORA_TRY(image);
  // The pixels are copied out before this returns, so the picture does not depend on `bytes`
  // afterwards.
  return to_rgba(std::move(*image));
}

core::Result<Picture> decode_image_file(const std::filesystem::path& path, const platform::KeptFromChildren& kept) {
  auto image = load_image_file(path, kept);
  VELMORA_TRY(image);
  return to_rgba(std::move(*image));
}

core::Result<Picture> decode_image_file_resized(const std::filesystem::path& path,
                                                const platform::KeptFromChildren& kept,
                                                const std::function<ImageSize(ImageSize)>& fit, ResizeFilter filter,
                                                const std::function<void(std::uint64_t)>& decoding) {
  auto format = file_format(path, kept);
  VELMORA_TRY(format);
  // The loaders read the header only; pixels are decoded once the copy-out asks for them.
  auto image = load(*format, &path, {});
  VELMORA_TRY(image);
  // The limit stands for the picture itself, whatever it is shrunk to.
  if (!within_decode_limit(image->get())) return core::fail(std::string(kMemoryLimitText));
  const ImageSize size{static_cast<std::uint32_t>(vips().vips_image_get_width(image->get())),
                       static_cast<std::uint32_t>(vips().vips_image_get_height(image->get()))};
  // `fit` sees the full size of the picture, before any shrinking by the decoder.
  const ImageSize wanted = fit(size);
  // Each side is capped separately, so the shape may change: 800x800 wanted from a 1000x600 image
  // becomes 800x600.
  const ImageSize to{std::min(wanted.width, size.width), std::min(wanted.height, size.height)};
  // A zero side has to stop here, since the reduction divides by both sides of the target.
  if (to.width == 0 || to.height == 0) return core::fail("resize target must be smaller than the image");
  if (const int factor = shrink_on_load_factor(*format, size, to); factor > 1) {
    image = load_shrunk(*format, path, factor);
    VELMORA_TRY(image);
  }
  // Comes after the shrink, so the figure is what will really be decoded: a 4000x3000 RGB JPEG
  // shrunk by 4 reports 1000 x 750 x 3 = 2,250,000 bytes, not 36,000,000. It comes before the
  // copy-out, so a callback that waits holds back the decoding.
  if (decoding) decoding(decoded_bytes(image->get()));
  auto rgba = rgba_image(std::move(*image));
  VELMORA_TRY(rgba);
  // Measured again because the decoder may have shrunk the picture and rounds the sides by its own
  // rule; the reduction factors must start from the real size.
  const ImageSize decoded{static_cast<std::uint32_t>(vips().vips_image_get_width(rgba->get())),
                          static_cast<std::uint32_t>(vips().vips_image_get_height(rgba->get()))};
  // When `fit` asks for no reduction, the pixels are copied out without passing through the
  // filter.
  if (to.width == decoded.width && to.height == decoded.height) return copy_out(*rgba, 4);
  // The file is opened again to be shrunk; one replaced in between by a smaller picture is not enlarged.
  if (decoded.width < to.width || decoded.height < to.height) return core::fail("the image file changed while it was read");
  auto reduced = reduce_exactly(*rgba, decoded.width, decoded.height, to, filter);
  VELMORA_TRY(reduced);
  return copy_out(*reduced, 4);
}

core::Result<ImageSize> read_image_size(const std::filesystem::path& path, const platform::KeptFromChildren& kept) {
  auto image = load_image_file(path, kept);
  VELMORA_TRY(image);
  // The size is read from the image without a copy-out, so no pipeline is run for it.
  return ImageSize{static_cast<std::uint32_t>(vips().vips_image_get_width(image->get())),
                   static_cast<std::uint32_t>(vips().vips_image_get_height(image->get()))};
}

core::Result<ImageSize> read_image_size(ImageFormat format, std::span<const std::uint8_t> bytes) {
  VELMORA_TRY(ensure_vips());
  // `format` picks the loader directly and the signature is not looked at again; Avif fails here
  // as it does when decoding.
  auto image = load(format, nullptr, bytes);
  VELMORA_TRY(image);
  return ImageSize{static_cast<std::uint32_t>(vips().vips_image_get_width(image->get())),
                   static_cast<std::uint32_t>(vips().vips_image_get_height(image->get()))};
}

core::Result<Picture> resize_picture(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                     ResizeFilter filter) {
  VELMORA_TRY(ensure_vips());
  // An unchanged size returns a plain copy and never reaches the filter.
  if (width == picture.width && height == picture.height) return picture;
  // A larger target is refused here, whereas decode_image_file_resized caps it to the image's own
  // size.
  if (width == 0 || height == 0 || width > picture.width || height > picture.height) {
    return core::fail("resize target must be smaller than the image");
  }
  Image source = wrap(picture);
  if (!source) return core::fail(vips_failure());
  auto exact = reduce_exactly(source, picture.width, picture.height, {width, height}, filter);
  VELMORA_TRY(exact);
  // `source` only refers to the pixels of `picture`, and the reduction runs during this copy,
  // while `picture` is still alive.
  return copy_out(*exact, picture.channels);
}

core::Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& rgb, int quality) {
  VELMORA_TRY(ensure_vips());
  Image image = wrap(rgb);
  if (!image) return core::fail(vips_failure());
  void* buffer = nullptr;
  std::size_t length = 0;
  // The options are name and value pairs ended by nullptr; without that end libvips would read on
  // past the arguments. "strip" leaves metadata out of the output.
  const int rc = vips().vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", quality, "strip", TRUE, nullptr);
  return take_buffer(rc, buffer, length);
}

core::Result<std::vector<std::uint8_t>> encode_png(const Picture& picture) {
  VELMORA_TRY(ensure_vips());
  Image image = wrap(picture);
  if (!image) return core::fail(vips_failure());
  void* buffer = nullptr;
  std::size_t length = 0;
  const int rc = vips().vips_pngsave_buffer(image.get(), &buffer, &length, "strip", TRUE, nullptr);
  // `buffer` and `length` are filled only by a save that succeeds, and take_buffer checks `rc`
  // before it reads either.
  return take_buffer(rc, buffer, length);
}

core::Result<std::vector<std::uint8_t>> encode_webp_lossless(const Picture& picture) {
  VELMORA_TRY(ensure_vips());
  Image image = wrap(picture);
  if (!image) return core::fail(vips_failure());
  void* buffer = nullptr;
  std::size_t length = 0;
  // "lossless" has to be set, because the WebP saver is lossy by default.
  const int rc = vips().vips_webpsave_buffer(image.get(), &buffer, &length, "lossless", TRUE, "strip", TRUE, nullptr);
  return take_buffer(rc, buffer, length);
}

}  // namespace velmora::imaging
