#pragma once
// The observation images a front-end tool result may carry (viewport
// captures, renders, model previews, window screenshots): what the relayed
// call's descriptor requires of the result, the turn's image budgets, and
// the image data itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "harness_turns/turn_registry.hpp"

namespace velmora::harness_turns {

inline constexpr std::size_t kMaxImagesPerResult = 2;
inline constexpr std::uint64_t kMaxObservationImageChars = 3'300'000;
inline constexpr std::uint64_t kMaxAssessmentImages = 64;
inline constexpr std::uint64_t kMaxViewportOrRenderImages = 8;
inline constexpr std::uint64_t kMaxBuildOrScreenshotImages = 4;
inline constexpr std::uint64_t kMaxTurnObservationImageChars = 8'000'000;
inline constexpr std::uint32_t kMaxObservationImageSide = 8'192;
inline constexpr std::uint64_t kMaxObservationDecodeBytes = 67'108'864;

// Whether a result with images fits its call's descriptor and the turn's
// image budgets; on success the budgets are charged. Runs under the
// registry lock and decodes nothing.
bool charge_observation_images(ActiveTurn& turn, const PendingCall& pending, const core::Json& output,
                               bool is_error, const std::vector<std::string>& images);

// Whether one data URL holds a whole PNG, JPEG or WebP picture of the
// declared format within the pixel and memory limits. Decodes it.
bool is_valid_observation_image(std::string_view data_url);

}  // namespace velmora::harness_turns
