#pragma once
// Turns one picture a slide names into a TrustedImage: checked, decoded
// under a memory limit, scaled to fit 1920 x 1920 and re-encoded as JPEG
// (opaque) or PNG (with alpha). Messages are Chinese and address the user;
// the file-creation command's image loader reports them unchanged.
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

inline constexpr std::uint64_t kMaxSourceImageBytes = 20000000;
inline constexpr std::uint64_t kMaxSourceImagePixels = 40000000;
inline constexpr std::uint64_t kDecodeAllocationLimit = 168000000;
inline constexpr std::uint32_t kNormalizedImageSide = 1920;

core::Result<TrustedImage> normalize_presentation_image(const std::filesystem::path& source);

}  // namespace velmora::presentation
