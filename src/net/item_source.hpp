#pragma once
// The body of save_item_source_as: an item's content written where the user
// chose, from its text, a data URL, a local file or a web address.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/media_download.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::net {

inline constexpr std::chrono::seconds kSaveSourceDownloadTimeout{90};
inline constexpr std::string_view kDownloadUnavailableText = "media downloads are not available in this build";

// Fetches a web source into the request's destination; the command passes
// download_media_file, tests a fake.
using Downloader = std::function<DownloadResult(const MediaDownload&)>;

struct SaveItemSourceRequest {
  std::string source;
  std::string dest;  // used exactly as given; no folder is created
  std::optional<std::string> content;
  std::optional<std::string> item_type;
};

// itemType "text" writes `content`; otherwise the trimmed source: blank
// writes `content` ("empty source" without it), a data: URL its bytes, an
// existing regular file (path, file or asset URL) is copied over `dest`, an
// http(s) address is downloaded (images for itemType "image", videos for
// "video", either otherwise; 90 s; kDownloadUnavailableText without a
// downloader), anything else fails with "unsupported source: " + the source.
// The source and `dest` are the user's: neither is one `kept` holds.
core::Result<void> save_item_source_as(const SaveItemSourceRequest& request, const Downloader& download,
                                       const platform::KeptFromChildren& kept);

}  // namespace velmora::net
