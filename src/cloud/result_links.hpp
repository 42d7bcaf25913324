#pragma once
// Links of generated images and videos: recognising the service's generated
// addresses ("/generated-images/<id>", "/generated-videos/<id>" on any https
// host) and rewriting any result link into the canonical one of the cloud's
// result endpoints with "redirect=0". Pure text work: nothing is sent.
#include <optional>
#include <string>
#include <string_view>

#include "core/percent.hpp"
#include "core/result.hpp"

namespace velmora::cloud {

inline constexpr std::size_t kMaxGeneratedIdBytes = 80;
inline constexpr std::string_view kImageResultsPath = "/v1/ai/image-results/";
inline constexpr std::string_view kVideoResultsPath = "/v1/ai/video-results/";

// The id of an https address whose path is "/generated-images/" + up to 80
// ASCII letters, digits, '-', '.' or '_'; nothing otherwise.
std::optional<std::string> generated_image_id_from_url(std::string_view text);
// The same for "/generated-videos/".
std::optional<std::string> generated_video_id_from_url(std::string_view text);

// The query's pairs form-decoded in order, every pair named exactly
// "redirect" left out.
core::FormFields query_pairs_without_redirect(std::string_view query);

// The answer of resolve_ai_image_result_url against the cloud base `api_base`:
// a result link of the base's host or a generated link as the canonical
// result link ending in "redirect=0"; any other text trimmed.
core::Result<std::string> resolve_result_link(std::string_view url, std::string_view api_base);

}  // namespace velmora::cloud
