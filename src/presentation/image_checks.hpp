#pragma once
// The checks every trusted picture passes before a deck embeds it: size and
// pixel limits, PNG or JPEG only, a header that matches the measured size,
// one entry per attachment id and at most 100 MiB of image bytes per deck.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

inline constexpr std::uint64_t kMaxImageBytes = 20971520;
inline constexpr std::uint64_t kMaxDeckImageBytes = 104857600;

// The embedded images of one build: index by id and the running byte total.
struct EmbeddedImageSet {
  std::map<std::string, std::size_t, std::less<>> index;
  std::uint64_t total_bytes = 0;
  std::vector<EmbeddedImage> images;
};

// Embeds the slide's pictures (main image, then canvas images) and returns
// the main image's index when the slide has one.
core::Result<std::optional<std::size_t>> resolve_slide_images(const ChatPresentationSlide& slide,
                                                              std::string_view label, const TrustedImages& trusted,
                                                              EmbeddedImageSet& set);

// The checks of one picture; the message without the slide label.
core::Result<std::string> check_trusted_image(const TrustedImage& image);

}  // namespace velmora::presentation
