/*
 * Brings media given as text (a data URL, a local path or a web address) into a file, or a local
 * image into a data URL. Saving to a destination the caller named overwrites what is there, while
 * caching a local file never replaces one and first looks for an earlier copy. Paths are resolved
 * through the local path helpers before they are compared, and web addresses are left to the
 * downloader the caller passes in.
 */
#include "storage/local_media.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/data_url.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/image_utils.hpp"
#include "storage/local_paths.hpp"
#include "storage/media_cache.hpp"
#include "storage/result_directories.hpp"
#include "storage/web_cache_dir.hpp"

namespace velmora::storage {
namespace {

// Creates or truncates `dest` and writes the bytes.
core::Result<void> write_over(const std::string& dest, std::span<const std::uint8_t> bytes) {
  platform::UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return core::fail(platform::os_error_text(errno));
  if (auto written = platform::write_all(fd.get(), bytes); !written) return written;
  // The result of closing is returned as well, because some write errors are reported only then.
  return fd.close();
}

core::Result<void> write_text_over(const std::string& dest, std::string_view text) {
  return write_over(dest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An item type without a value equals neither text, so it ends at ImageOrVideo, as does an unknown
// type.
DownloadKind download_kind(const std::optional<std::string>& item_type) {
  if (item_type == "image") return DownloadKind::Image;
  if (item_type == "video") return DownloadKind::Video;
  return DownloadKind::ImageOrVideo;
}

}  // namespace

core::Result<void> save_item_source_as(const SaveItemSourceRequest& request, const Downloader& download) {
  // Text items are settled before the source is looked at: a source they carry is ignored, and
  // missing content gives an empty file.
  if (request.item_type == "text") return write_text_over(request.dest, request.content.value_or(""));
  const std::string_view source = core::trim_unicode(request.source);
  // A source of white space only counts as empty, and the content stands in for it. Content that
  // is present but empty is still written; only absent content fails.
  if (source.empty()) {
    if (!request.content) return core::fail("empty source");
    return write_text_over(request.dest, *request.content);
  }
  if (source.starts_with("data:")) {
    // Decoded in full before the destination is opened, so a malformed data URL leaves an existing
    // file untouched.
    auto decoded = decode_data_url(source);
    if (!decoded) return core::fail(std::move(decoded.error()));
    return write_over(request.dest, decoded->bytes);
  }
  const auto local = local_path_from_text(source);
  // This test must stay ahead of the web branch: a web address that contains the asset host maps
  // to a local path and is copied rather than downloaded. If no regular file is there, the source
  // goes on to the checks below.
  if (is_plain_regular_file(local)) {
    std::error_code error;
    std::filesystem::copy_file(local, request.dest, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return core::fail(platform::os_error_text(error));
    return {};
  }
  if (source.starts_with("http://") || source.starts_with("https://")) {
    if (!download) return core::fail(std::string(kDownloadUnavailableText));
    return download(DownloadRequest{std::string(source), request.dest, std::nullopt, kSaveSourceDownloadTimeout, false,
                                    download_kind(request.item_type)});
  }
  return core::fail("unsupported source: " + std::string(source));
}

core::Result<std::string> read_local_image_data_url(std::string_view path) {
  auto resolved = resolve_local_image_source(path);
  if (!resolved) return resolved;
  // Success alone is not enough: a result that is not an image data URL is turned into an error,
  // so callers can use the text as one.
  if (resolved->size() >= 11 && resolved->starts_with("data:image/")) return resolved;
  return core::fail("local image could not be converted to a data URL");
}

core::Result<std::string> cache_local_file_to_dir(const std::filesystem::path& app_data_dir, std::string_view path,
                                                  const std::optional<std::string>& dir, const core::Clock& clock) {
  const auto local = local_path_from_text(path);
  // Text that names no regular file, such as a web address, is returned unchanged as a success; a
  // caller must not take success as proof of a copy.
  if (!is_plain_regular_file(local)) return std::string(path);
  const auto file = canonical_or_self(local);

  const bool named = dir && !core::trim_unicode(*dir).empty();
  const auto target = named ? resolve_web_image_cache_dir(app_data_dir, *dir) : web_image_cache_dir(app_data_dir);
  // The folder has to exist before canonical_or_self, which returns a missing path unresolved. A
  // file reached through a link would then not be recognised as lying inside the folder, and would
  // be copied again.
  if (auto made = create_folders(target); !made) return core::fail(std::move(made.error()));
  const auto folder = canonical_or_self(target);
  if (path_is_within(file, folder)) return display_path_string(file);

  // The lock is held from the search to the end of the copy. Otherwise two callers with the same
  // file could both find no earlier copy and each make one.
  auto guard = lock_local_media_cache();
  if (!guard) return core::fail(std::move(guard.error()));
  auto existing = find_cached_web_file(file, folder);
  if (!existing) return core::fail(std::move(existing.error()));
  if (*existing) return display_path_string(**existing);

  std::string name;
  // A name that is not UTF-8 is not used, and a name may be blank after sanitising; both end at
  // the name made from the clock.
  if (const std::string own = file.filename().native(); !own.empty() && core::is_valid_utf8(own)) {
    name = sanitize_file_name(own);
  }
  if (core::trim_unicode(name).empty()) name = default_local_file_stem(clock);
  // The numbered name is a preference; the copy itself never replaces a file.
  auto written = copy_file_as_generated(file, next_free_numbered_path(folder / name));
  if (!written) return core::fail(std::move(written.error()));
  // The path comes from the copy's own result, since the file may have landed under another name
  // than the one proposed.
  return display_path_string(*written);
}

core::Result<std::string> save_dropped_file(const std::filesystem::path& app_data_dir, std::string_view file_name,
                                            std::string_view data_url, bool generated_result, const core::Clock& clock) {
  std::filesystem::path folder = app_data_dir / kUploadsFolder;
  if (generated_result) {
    // A configuration that cannot be read fails the save, while one that names no folder falls
    // back to the uploads folder.
    auto chosen = configured_result_dir(app_data_dir);
    if (!chosen) return core::fail(std::move(chosen.error()));
    if (*chosen) folder = **chosen / kResultMediaFolder;
  }
  return local_media_cache_path(folder, file_name, data_url, clock);
}

}  // namespace velmora::storage
