/*
 * Writes one item to a destination by testing its possible origins in a fixed order: text content,
 * a blank source with content to fall back on, a data URL, an existing local file, then a web
 * address. The first test that matches decides, and a failure there is returned without trying the
 * next. Bytes held in memory go through write_over, while local copies and downloads are left to
 * storage and the passed Downloader.
 */
#include "net/item_source.hpp"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/data_url.hpp"
#include "storage/atomic_write.hpp"
#include "storage/local_paths.hpp"

namespace velmora::net {
namespace {

// Creates or empties `dest` (never among the secrets) and writes the bytes.
core::Result<void> write_over(const std::string& dest, std::span<const std::uint8_t> bytes,
                              const platform::KeptFromChildren& kept) {
  auto fd = storage::open_file_over(dest, 0644, kept);
  VELMORA_TRY(fd);
  // Emptied as a separate step once the open has succeeded, so longer old content leaves no tail
  // behind the new bytes.
  if (::ftruncate(fd->get(), 0) != 0) return core::fail(platform::os_error_text(errno));
  if (auto written = platform::write_all(fd->get(), bytes); !written) return written;
  return fd->close();
}

core::Result<void> write_text_over(const std::string& dest, std::string_view text,
                                   const platform::KeptFromChildren& kept) {
  return write_over(dest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), kept);
}

MediaKind item_media_kind(const std::optional<std::string>& item_type) {
  // An unset type equals neither string and so falls through to image_or_video.
  if (item_type == "image") return MediaKind::image;
  if (item_type == "video") return MediaKind::video;
  return MediaKind::image_or_video;
}

}  // namespace

core::Result<void> save_item_source_as(const SaveItemSourceRequest& request, const Downloader& download,
                                       const platform::KeptFromChildren& kept) {
  if (request.item_type == "text") return write_text_over(request.dest, request.content.value_or(""), kept);
  const std::string_view source = core::trim_unicode(request.source);
  if (source.empty()) {
    if (!request.content) return core::fail("empty source");
    return write_text_over(request.dest, *request.content, kept);
  }
  if (source.starts_with("data:")) {
    // Decoding finishes before the destination is opened, so a malformed data URL leaves an
    // existing file as it was.
    auto decoded = storage::decode_data_url(source);
    VELMORA_TRY(decoded);
    return write_over(request.dest, decoded->bytes, kept);
  }
  const auto local = storage::local_path_from_text(source);
  if (storage::is_plain_regular_file(local)) {
    // Through the descriptor, which refuses a secret whatever links led to it.
    return storage::copy_file_over(local, request.dest, kept);
  }
  if (source.starts_with("http://") || source.starts_with("https://")) {
    if (!download) return core::fail(std::string(kDownloadUnavailableText));
    // No proxy is named here, and rename_only is false so that a destination that cannot be
    // renamed onto may still be written by copying.
    auto downloaded = download(MediaDownload{std::string(source), request.dest, std::nullopt,
                                             kSaveSourceDownloadTimeout, false, item_media_kind(request.item_type)});
    VELMORA_TRY(downloaded);
    return {};
  }
  return core::fail("unsupported source: " + std::string(source));
}

}  // namespace velmora::net
