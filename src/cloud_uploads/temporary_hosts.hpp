#pragma once
// Public links on the two temporary file hosts. The first 13 sources of a
// call are loaded and uploaded one after another; the first failure ends the
// call (files already sent stay at the host). The links are never withdrawn.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_uploads/published_urls.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::chrono::seconds kTmpfilesLimit{180};
inline constexpr std::chrono::seconds kLitterboxLimit{30};
inline constexpr std::string_view kTmpfilesUploadPath = "/api/v1/upload";
inline constexpr std::string_view kLitterboxUploadPath = "/resources/internals/api.php";

core::Result<PublishedImageUrls> upload_to_tmpfiles(const shell::AppHandle& app,
                                                    const std::vector<std::string>& sources);
core::Result<PublishedImageUrls> upload_to_litterbox(const shell::AppHandle& app,
                                                     const std::vector<std::string>& sources,
                                                     const std::optional<std::string>& time);

// The file's own address for a link the host answered with: on host `host`,
// "https://host/<rest>" (or http) becomes "https://host/dl/<rest>"; a link
// with "/dl/" already, or on another host, stays. Blanks and double quotes
// around the value are dropped first.
std::string tmpfiles_download_link(std::string_view value, std::string_view host);

// "12h", "24h" or "72h" after trimming; "1h" for anything else or nothing.
std::string litterbox_time_value(const std::optional<std::string>& time);

}  // namespace velmora::cloud_uploads
