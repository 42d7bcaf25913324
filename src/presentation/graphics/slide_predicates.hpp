#pragma once
// Two questions the deck builder asks about a slide's texts when it arranges
// an editorial grid of three items. They take the texts themselves, so any
// slide record can ask them; a missing or null field is std::nullopt.
#include <optional>
#include <span>
#include <string_view>

namespace velmora::presentation::graphics {

// A slide's body, leftTitle, leftBody, rightTitle and rightBody.
struct SlideSideTexts {
  std::optional<std::string_view> body;
  std::optional<std::string_view> left_title;
  std::optional<std::string_view> left_body;
  std::optional<std::string_view> right_title;
  std::optional<std::string_view> right_body;
};

// An item's body and value (its title plays no part).
struct ItemTexts {
  std::optional<std::string_view> body;
  std::optional<std::string_view> value;
};

// Every side text absent or blank (empty once Unicode white space is trimmed).
bool side_texts_are_blank(const SlideSideTexts& slide);

// Every item has a body that is not blank and a value that is absent or
// empty; true for no items.
bool items_are_body_only(std::span<const ItemTexts> items);

}  // namespace velmora::presentation::graphics
