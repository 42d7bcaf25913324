#pragma once
// The items of the four structured layouts: the two sides of a comparison,
// and each item's box with its fitted title, body and value regions.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

// A copy of the slide whose items are exactly the two sides; column fields cleared.
core::Result<ChatPresentationSlide> normalize_comparison_sides(const ChatPresentationSlide& slide,
                                                               std::string_view label);

struct ItemRegionFlags {
  bool subtitle = false;
  bool items_from_bullets = false;
  bool rows = false;
  bool takeaway = false;
};

core::Result<std::vector<ItemBox>> plan_item_regions(const std::vector<PresentationItem>& items, LayoutKind layout,
                                                     const ItemRegionFlags& flags,
                                                     const ChatPresentationSlide& slide, std::string_view label);

}  // namespace velmora::presentation
