#pragma once
// Fetching pictures and videos onto disk: one GET streamed into a temporary
// file beside the destination, checked for status and Content-Type, with the
// route chosen between the direct one and the proxy (one fallback to the
// other); and the web image cache's store operation on top of it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/client_builders.hpp"
#include "net/http_client.hpp"
#include "net/network_environment.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::net {

enum class MediaKind { any, image, video, image_or_video };

// A picture or video larger than this (decoded, as written to disk) is not a
// download anyone asked for: the transfer stops there and nothing is kept.
inline constexpr std::uint64_t kMaxMediaDownloadBytes = std::uint64_t{4} << 30;

inline constexpr std::string_view kMediaAccept = "image/avif,image/webp,image/apng,image/svg+xml,image/*,video/*,*/*;q=0.8";

// The Content-Type received (none when absent or not plain ASCII), or the error text.
using DownloadResult = core::Result<std::optional<std::string>>;

// "<destination without extension>.download.tmp".
std::filesystem::path download_temporary_path(const std::filesystem::path& destination);

// The destination is named by someone else (a page, the user): written
// only outside what `kept` holds.
DownloadResult download_to_path(const HttpClient& client, std::string_view url,
                                const std::filesystem::path& destination, bool rename_only, MediaKind kind,
                                const platform::KeptFromChildren& kept);

// Generated-media locations (by host, or by a /generated-images/ or
// /generated-videos/ path) are tried directly first.
bool is_allowed_download_host(std::string_view url, const MediaHosts& hosts);
bool is_non_media_content_type(std::string_view content_type);

struct MediaDownload {
  std::string url;
  std::filesystem::path destination;
  std::optional<std::string> proxy;  // the caller's explicit proxy text
  Timeout timeout{std::chrono::seconds(90)};
  bool rename_only = false;
  MediaKind kind = MediaKind::any;
};
DownloadResult download_media_file(const ProxyLookup& lookup, const MediaDownload& download,
                                   const platform::KeptFromChildren& kept);
DownloadResult download_media_file(const shell::AppHandle& app, const MediaDownload& download);

struct WebImageRequest {
  std::string url;
  std::optional<std::string> name;
  std::optional<std::string> cache_dir;
  std::optional<std::string> proxy;
  Timeout timeout{std::chrono::seconds(180)};
  // Stores here, and leaves the configured cache folder as it is.
  std::optional<std::filesystem::path> target_dir;
};

// The stored (or reused identical) file's path, or the error text.
core::Result<std::string> cache_web_image_file(const shell::AppHandle& app, const WebImageRequest& request);

// The image address hidden in a search or preview page's query, if any.
std::optional<std::string> unwrap_image_url(std::string_view url);

}  // namespace velmora::net
