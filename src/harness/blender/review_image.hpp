#pragma once
// The reduced picture of a cached render that the review mode sends along,
// so the model can look at it without reading files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::harness {

inline constexpr std::uint32_t kReviewImageSide = 1080;
inline constexpr int kReviewJpegQuality = 82;
inline constexpr std::size_t kMaxReviewBase64Chars = 850'000;

// "data:image/jpeg;base64,..." of the picture fitted into 1080 x 1080 (area
// averaging, enlarged too when smaller), alpha dropped; nothing when the file
// cannot be read or decoded, or the text would pass 850,000 characters.
std::optional<std::string> review_image_data_url(const std::filesystem::path& cached_copy);

}  // namespace velmora::harness
