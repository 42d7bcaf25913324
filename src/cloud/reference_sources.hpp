#pragma once
// Reference images of the generation requests in a form the service takes:
// a reference key already stored on the service, an http(s) address, or an
// image data URL (local files and other image types are inlined), and the
// checks that prove a mask is a readable PNG before it is sent.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::cloud {

inline constexpr std::size_t kMaxReferenceImageBytes = 12'000'000;
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// "reference-images/..." of 18 to 1024 bytes without '\', '?', '#' or
// control characters, whose segments are neither empty nor "." or "..".
bool is_stored_reference_key(std::string_view text);

// Every entry normalised in order, or the error of the first that fails:
// "invalid_request: reference image {n} could not be read: {reason}" or
// "invalid_request: reference image {n} is not a readable local image, HTTP URL, or data URL".
// A local file is picked: one `kept` holds is refused.
core::Result<std::vector<std::string>> check_generation_reference_source(std::vector<std::string> sources,
                                                                         const platform::KeptFromChildren& kept);

// The checks of a normalised mask, in order: the PNG data-URL prefix, the
// size cap, canonical Base64 after the first comma, and bytes that decode
// completely as a PNG (the picture itself is dropped).
core::Result<void> check_mask_image(std::string_view normalised_mask);

}  // namespace velmora::cloud
