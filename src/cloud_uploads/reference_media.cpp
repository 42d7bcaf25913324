/*
 * Turns a reference source, either a data URL or a local file, into bytes with a MIME type and an
 * extension. There are three paths: timed media is checked against a table of types and limits, a
 * layer image must be a data URL of a listed picture type, and other sources go through the
 * general loader, which compresses pictures. The paths share no state, and each returns finished
 * media or an error text, so a caller never sees a half-prepared result.
 */
#include "cloud_uploads/reference_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "imaging/image_utils.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "storage/data_url.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/mime_types.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::cloud_uploads {
namespace {

constexpr std::string_view kUnknownMimeType = "application/octet-stream";

constexpr std::string_view kVideoUnsupportedText = "不支持的视频参考素材格式";
constexpr std::string_view kVideoDataUrlTooLongText = "视频参考素材过大";
constexpr std::string_view kVideoUnreadableText = "无法读取视频参考素材";
constexpr std::string_view kVideoUnreadableOrLargeText = "无法读取视频参考素材或文件过大";
constexpr std::string_view kVideoEmptyOrLargeText = "视频参考素材为空或过大";
constexpr std::string_view kLayerUnsupportedText = "不支持的图层参考图格式";
constexpr std::string_view kLayerSizeText = "图层参考图超出上传限制";

// The three prefixes are 11 characters long. A data URL of another kind, such as
// "data:text/plain", is not matched, and the general loader then takes it for a file path.
bool is_media_data_url(std::string_view text) {
  return text.size() >= 11 &&
         (text.starts_with("data:image/") || text.starts_with("data:video/") || text.starts_with("data:audio/"));
}

// Pictures are sent as the compression leaves them: bytes and MIME type both.
core::Result<void> compress_if_picture(PreparedReferenceMedia& media) {
  // Anything that is no picture, such as video, audio or the unknown type, passes through
  // untouched and counts as success.
  if (!media.mime_type.starts_with("image/")) return {};
  auto compressed = imaging::compress_reference_image(media.bytes, media.mime_type);
  VELMORA_TRY(compressed);
  media.bytes = std::move(compressed->bytes);
  media.mime_type = std::move(compressed->mime);
  return {};
}

// Keeps the extension from being empty when the MIME type has no mapping.
std::string extension_or_png(std::string_view mime) {
  return storage::extension_for_mime_type(mime).value_or("png");
}

core::Result<PreparedReferenceMedia> load_media_data_url(std::string_view text) {
  auto decoded = storage::decode_data_url(text);
  VELMORA_TRY(decoded);
  PreparedReferenceMedia media{std::move(decoded->bytes), std::move(decoded->mime), {}};
  auto compressed = compress_if_picture(media);
  VELMORA_TRY(compressed);
  // Taken only after the compression, which may have changed the MIME type.
  media.extension = extension_or_png(media.mime_type);
  return media;
}

core::Result<PreparedReferenceMedia> load_media_file(std::string_view text, const platform::KeptFromChildren& kept) {
  const std::filesystem::path path = storage::local_path_from_text(text);
  std::error_code status_error;
  // The error_code overload reports trouble without throwing, so a missing file, a folder and a
  // failed status query all end in the same text.
  if (!std::filesystem::is_regular_file(path, status_error)) return core::fail(std::string(kNotLocalReferenceText));
  auto bytes = storage::read_file_bytes(path, kept);
  if (!bytes) return core::fail(std::string(kReferenceReadFailedText) + platform::os_error_text(bytes.error()));

  PreparedReferenceMedia media;
  media.bytes.assign(bytes->begin(), bytes->end());
  // The type is looked up from the path, not from the bytes just read.
  media.mime_type = storage::known_mime_type_for_extension(path).value_or(std::string(kUnknownMimeType));
  const std::string own_extension = storage::lower_extension(path);
  media.extension = storage::is_media_extension(own_extension) ? own_extension : extension_or_png(media.mime_type);
  auto compressed = compress_if_picture(media);
  VELMORA_TRY(compressed);
  // The final type wins over the file's own extension: if the compression turns a PNG into a JPEG,
  // the name must not keep "png". A type without a mapping leaves the extension chosen above.
  if (auto by_type = storage::extension_for_mime_type(media.mime_type)) media.extension = std::move(*by_type);
  return media;
}

// An accepted video or audio type with the most bytes it may have.
struct TimedMediaType {
  std::string_view mime;
  std::uint64_t limit;
};

// This table is also the list of accepted types: one missing here is refused as unsupported. The
// match is exact, so capitals or parameters do not match. A type added here may need a line in
// timed_media_extension too, or its extension can end up as "bin".
constexpr std::array<TimedMediaType, 12> kTimedMediaTypes{{
    {"video/mp4", kVideoReferenceLimitBytes},
    {"video/webm", kVideoReferenceLimitBytes},
    {"video/x-m4v", kVideoReferenceLimitBytes},
    {"video/quicktime", kVideoReferenceLimitBytes},
    {"video/x-msvideo", kVideoReferenceLimitBytes},
    {"audio/wav", kAudioReferenceLimitBytes},
    {"audio/x-wav", kAudioReferenceLimitBytes},
    {"audio/mp4", kAudioReferenceLimitBytes},
    {"audio/aac", kAudioReferenceLimitBytes},
    {"audio/ogg", kAudioReferenceLimitBytes},
    {"audio/mpeg", kAudioReferenceLimitBytes},
    {"audio/flac", kAudioReferenceLimitBytes},
}};

std::optional<std::uint64_t> timed_media_limit(std::string_view mime) {
  for (const auto& type : kTimedMediaTypes) {
    if (type.mime == mime) return type.limit;
  }
  return std::nullopt;
}


// At most limit + 1 bytes, so an oversized file is never read whole.
core::Result<std::vector<std::uint8_t>> read_timed_media_file(const std::filesystem::path& path,
                                                              const platform::KeptFromChildren& kept,
                                                              std::uint64_t limit) {
  // The checks below work on the open descriptor rather than the path, so they apply to the very
  // file that is read, even if the path is replaced meanwhile.
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return core::fail(std::string(kVideoUnreadableText));
  if (auto refused = platform::refuse_kept_secret(kept, file.get()); !refused) return std::unexpected(refused.error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
    return core::fail(std::string(kVideoUnreadableOrLargeText));
  }
  // The spare byte reveals growth after fstat: a file of exactly `limit` bytes that has grown
  // fills limit + 1 bytes, and the caller's size check then refuses it.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  // read may return fewer bytes than asked for, so the loop runs until the end of the file or a
  // full buffer. A call interrupted by a signal is tried again.
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(std::string(kVideoUnreadableText));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Drops the unused spare byte, and more if the file shrank after fstat.
  bytes.resize(filled);
  return bytes;
}

// The shared mapping is asked first; the fixed answers cover accepted types for which it returns
// nothing.
std::string timed_media_extension(std::string_view mime) {
  if (auto extension = storage::extension_for_mime_type(mime)) return std::move(*extension);
  if (mime == "video/x-msvideo") return "avi";
  if (mime == "video/x-m4v") return "m4v";
  if (mime == "audio/x-wav") return "wav";
  return "bin";
}

core::Result<PreparedReferenceMedia> check_timed_media(std::string_view source,
                                                       const platform::KeptFromChildren& kept) {
  const std::string_view text = core::trim_unicode(source);
  // Unlike in the general loader, any "data:" prefix counts here, because the table below decides
  // about the type.
  const bool data_url = text.size() > 4 && text.starts_with("data:");
  std::string mime;
  std::filesystem::path path;
  if (data_url) {
    // Skips the five characters of "data:". From "data:video/mp4;base64,AAAA" the type is
    // "video/mp4"; from "data:video/mp4,AAAA", which has no ';', it is "video/mp4,AAAA", which the
    // table does not hold.
    const std::string_view head = text.substr(5);
    mime = std::string(head.substr(0, head.find(';')));
  } else {
    path = storage::local_path_from_text(text);
    mime = storage::known_mime_type_for_extension(path).value_or(std::string(kUnknownMimeType));
  }
  // The type is settled before anything is decoded or read, because the limit that bounds that
  // work depends on it.
  const auto limit = timed_media_limit(mime);
  if (!limit) return core::fail(std::string(kVideoUnsupportedText));

  std::vector<std::uint8_t> bytes;
  if (data_url) {
    // Base64 of `limit` bytes plus a generous head: anything longer cannot fit.
    if (text.size() > 4 * (*limit / 3) + 260) return core::fail(std::string(kVideoDataUrlTooLongText));
    // For audio the bound above is 4 * (33,554,432 / 3) + 260 = 44,739,500 characters. It only
    // caps what gets decoded; the exact size is checked further down.
    auto decoded = storage::decode_data_url(text);
    VELMORA_TRY(decoded);
    bytes = std::move(decoded->bytes);
  } else {
    auto read = read_timed_media_file(path, kept, *limit);
    VELMORA_TRY(read);
    bytes = std::move(*read);
  }
  // Both branches meet in this exact check, which also catches a file that grew while it was read.
  // Media of exactly the limit is accepted.
  if (bytes.empty() || bytes.size() > *limit) return core::fail(std::string(kVideoEmptyOrLargeText));
  // Reads mime, so it has to come before the return statement moves mime away.
  std::string extension = timed_media_extension(mime);
  return PreparedReferenceMedia{std::move(bytes), std::move(mime), std::move(extension)};
}

core::Result<PreparedReferenceMedia> check_layer_image(std::string_view source) {
  auto decoded = storage::decode_data_url(source);
  VELMORA_TRY(decoded);
  PreparedReferenceMedia media;
  // These three formats skip compress_if_picture, so the layer's bytes stay exactly as they were
  // decoded.
  if (decoded->mime == "image/png" || decoded->mime == "image/jpeg" || decoded->mime == "image/webp") {
    media.mime_type = decoded->mime;
    media.extension = decoded->mime == "image/png" ? "png" : decoded->mime == "image/jpeg" ? "jpg" : "webp";
    media.bytes = std::move(decoded->bytes);
  } else if (decoded->mime == "image/svg+xml") {
    // The size limit below then applies to the rendered PNG, not to the SVG text.
    auto rendered = imaging::rasterize_svg_preview(decoded->bytes, kLayerSvgSide);
    VELMORA_TRY(rendered);
    media = {std::move(*rendered), "image/png", "png"};
  } else {
    return core::fail(std::string(kLayerUnsupportedText));
  }
  if (media.bytes.empty() || media.bytes.size() > kLayerImageLimitBytes) return core::fail(std::string(kLayerSizeText));
  return media;
}

}  // namespace

core::Result<PreparedReferenceMedia> load_reference_media_bytes(std::string_view source,
                                                                const platform::KeptFromChildren& kept) {
  // Trimming comes first, so a source of blanks counts as empty and a leading blank does not hide
  // a data URL prefix.
  const std::string_view text = core::trim_unicode(source);
  if (text.empty()) return core::fail(std::string(kEmptyReferenceText));
  if (is_media_data_url(text)) return load_media_data_url(text);
  return load_media_file(text, kept);
}

core::Result<PreparedReferenceMedia> check_reference_media(std::string_view source, bool video_media,
                                                           bool preserve_image,
                                                           const platform::KeptFromChildren& kept) {
  if (video_media) return check_timed_media(source, kept);
  if (preserve_image) return check_layer_image(source);
  return load_reference_media_bytes(source, kept);
}

std::string reference_upload_file_name(std::string_view stem, std::uint64_t position, std::string_view extension) {
  std::string_view trimmed = core::trim_unicode(extension);
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  std::string lowered = core::ascii_lower(trimmed);
  if (lowered.empty()) lowered = "png";
  std::string name(stem);
  // Position 25 gives "z" and position 26 gives "r27". The number keeps the later names apart from
  // the plain "r" of position 17.
  if (position < 26) {
    name += static_cast<char>('a' + position);
  } else {
    name += 'r';
    name += std::to_string(position + 1);
  }
  return name + "." + lowered;
}

}  // namespace velmora::cloud_uploads
