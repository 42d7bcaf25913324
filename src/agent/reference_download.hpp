#pragma once
// One public reference picture downloaded through the guarded fetcher,
// checked to be a real PNG, JPEG, GIF or WebP picture of a usable size, and
// stored once under the name of its content; with the bounded body reader
// and the redirect-following fetch the reference search shares.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/reference_records.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/secret_guard.hpp"
#include "web_search/public_fetch.hpp"

namespace velmora::web_search {
struct WebSearchEnvironment;
}

namespace velmora::agent {

inline constexpr std::size_t kReferenceImageBodyLimit = 25'165'824;
inline constexpr std::uint32_t kMinReferenceImageSide = 32;
inline constexpr std::string_view kReferenceImageAccept = "image/png,image/jpeg,image/webp,image/gif";

// The formats recognised from a picture's leading bytes, in the order their
// signatures are tried; only the first four are accepted.
enum class ReferenceImageFormat { png, jpeg, gif, webp, tiff, dds, bmp, ico, hdr, pnm, farbfeld, avif, exr, qoi };

std::optional<ReferenceImageFormat> recognise_reference_image(std::string_view bytes);

// A public address after at most three redirects, each hop validated again;
// 1xx and other 3xx statuses are refused, any other response is the answer.
core::Result<web_search::PublicResponse> fetch_with_redirects(const web_search::PublicGuard& guard,
                                                              std::string_view address, std::string_view accept,
                                                              std::size_t body_limit);

// The body of a 2xx response, at most `limit` bytes, gzip undone.
core::Result<std::string> check_reference_image_source(const web_search::PublicResponse& response, std::size_t limit);

// Stores `bytes` as `name` in `folder` (created when missing) unless a file
// of that name is there already; a twin moved in without replacing, so a
// name that promises its content never holds a torn file. `random` names
// the twin. `kept`: who chose the folder (the web image cache may be the
// user's choice: then never among the secrets).
core::Result<std::filesystem::path> store_reference_image(const std::filesystem::path& folder,
                                                          const platform::KeptFromChildren& kept, std::string_view name,
                                                          std::string_view bytes, core::Random& random);

core::Result<ChatReferenceImage> download_reference_image(const web_search::WebSearchEnvironment& environment,
                                                          const ReferenceImageCandidate& candidate,
                                                          const std::filesystem::path& folder,
                                                          const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::agent
