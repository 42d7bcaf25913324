#pragma once
// Reference-image shares kept by the cloud service itself: up to 13 local
// images sent in one JSON body, answered with their public links and a share
// id, and the share deleted again by that id.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_uploads/published_urls.hpp"
#include "cloud_uploads/upload_error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_uploads {

inline constexpr std::string_view kReferenceSharePath = "/v1/ai/reference-images";
inline constexpr std::chrono::seconds kShareCreateLimit{120};
inline constexpr std::chrono::seconds kShareDeleteLimit{30};
inline constexpr std::string_view kInvalidShareIdText = "OSS 临时分享 ID 无效";

// The "images" entries of the first 13 sources, or the preparation failure.
std::expected<core::Json, ReferenceUploadError> prepare_shared_reference_images(const std::vector<std::string>& sources,
                                                                                const platform::KeptFromChildren& kept);

// Command work: the cloud's PublishedImageUrls or the display text of the failure.
core::Result<PublishedImageUrls> publish_oss_image_urls(const shell::AppHandle& app,
                                                        const std::vector<std::string>& sources);

// Command work: nothing, or the failure text. The id must be ASCII letters,
// digits and "-" only, and not empty (an empty id would address the share
// collection itself).
core::Result<void> delete_oss_image_share(const shell::AppHandle& app, std::string_view share_id);

}  // namespace velmora::cloud_uploads
