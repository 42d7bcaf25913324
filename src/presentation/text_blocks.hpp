#pragma once
// Operations on blocks of wrapped text that the planner and writers share:
// paragraphs from text, re-wrapping, fitting a field, one size for two
// columns, and fitting an item region with truncation and an overflow note.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

void append_paragraphs(std::vector<TextParagraph>& list, std::string_view text, bool bold, std::int64_t width,
                       int size);
std::vector<TextParagraph> single_paragraph(const std::vector<std::string>& lines, bool bold);
std::vector<TextParagraph> line_paragraphs(std::string_view text);
std::vector<TextParagraph> rewrap_paragraphs(const std::vector<TextParagraph>& paragraphs, std::int64_t width,
                                             int size);

core::Result<std::vector<std::string>> fit_text_field(std::string_view text, std::int64_t width,
                                                      std::size_t max_lines, int size, std::string_view label);

struct TextPairFit {
  std::vector<TextParagraph> first;
  std::vector<TextParagraph> second;
  int size = 0;
  int line_height = 0;
  int spacing = 0;
};
TextPairFit fit_text_pair(const std::vector<TextParagraph>& first, const std::vector<TextParagraph>& second,
                          std::int64_t width, std::int64_t max_height, int start_size);

// Where an item region sits and how it starts.
struct RegionBox {
  Box frame;
  int line_spacing = 0;
  int start_size = 0;
};
core::Result<TextRegion> fit_text_region(std::string_view text, const RegionBox& box, std::string_view label);

// Overflow notes of the item boxes: title, then value, then body of each.
std::vector<std::string> item_overflow_notes(const std::vector<ItemBox>& items);
std::vector<PresentationItem> bullets_as_items(const std::vector<std::string>& bullets);

}  // namespace velmora::presentation
