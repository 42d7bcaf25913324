#pragma once
// The first pass of the deck builder: every rule a request must meet before
// any geometry is planned. Messages are English and name the slide and field,
// so the agent that wrote the request can repair it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "presentation/deck_types.hpp"
#include "presentation/records.hpp"

namespace velmora::presentation {

inline constexpr std::size_t kMaxRequestCharacters = 180000;

// The deck-level choices the checks resolve.
struct DeckChoices {
  ThemePalette palette;
  DesignStyle style = DesignStyle::Custom;
  std::string accent;
};

core::Result<DeckChoices> validate_presentation(const ChatPresentation& presentation);

// The layout a slide is validated under: its own, or content when it has none.
LayoutKind validation_layout(const ChatPresentationSlide& slide);

// Forbidden characters, then the length, then the request's running total.
core::Result<void> check_text_field(std::string_view text, std::string_view label, std::size_t maximum,
                                    std::size_t& running_total);
// Walks a JSON value and checks every string member named "text" (any ASCII case).
core::Result<void> check_json_text_fields(const core::Json& value, std::string_view label,
                                          std::size_t& running_total);
core::Result<void> check_custom_elements(const std::vector<PresentationElement>& elements);

}  // namespace velmora::presentation
