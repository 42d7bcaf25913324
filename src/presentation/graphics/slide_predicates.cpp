/*
 * Answers two yes-or-no questions about slide texts, both resting on one blank test that treats an
 * absent text like one of white space alone.
 */
#include "presentation/graphics/slide_predicates.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace velmora::presentation::graphics {
namespace {

bool is_blank_text(const std::optional<std::string_view>& text) { return !text || core::trim_unicode(*text).empty(); }

}  // namespace

bool side_texts_are_blank(const SlideSideTexts& slide) {
  const std::array texts = {&slide.body, &slide.left_title, &slide.left_body, &slide.right_title, &slide.right_body};
  return std::ranges::all_of(texts, [](const auto* text) { return is_blank_text(*text); });
}

bool items_are_body_only(std::span<const ItemTexts> items) {
  return std::ranges::all_of(items, [](const ItemTexts& item) {
    // The tests differ on purpose of meaning: a body of one space is blank, but a value of one
    // space is not empty and fails the item.
    return !is_blank_text(item.body) && (!item.value || item.value->empty());
  });
}

}  // namespace velmora::presentation::graphics
