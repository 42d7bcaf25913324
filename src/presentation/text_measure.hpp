#pragma once
// Text is measured without a font: fixed advances per character class, so one
// request always gives one layout. Two breakers: the measured one for planned
// text boxes (CJK aware, no-break-before punctuation, clusters kept whole) and
// the simple one for free text elements; and the paginator of body text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

// UTF-8 to code points and back; invalid bytes read as U+FFFD.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
// The code points of `text` with every Unicode whitespace left out, for
// comparing texts that differ only in spacing.
std::u32string without_whitespace(std::string_view text);

bool is_cluster_extender(char32_t c);
// User-perceived characters: extenders, ZWJ sequences and regional-indicator pairs stay together.
std::vector<std::u32string> grapheme_clusters(std::u32string_view text);
std::vector<std::string> grapheme_clusters(std::string_view text);

// "\r\n", then a lone "\r", become "\n".
std::string normalize_line_endings(std::string_view text);

// Width in EMU of one code point / a text at `size` points, by the measured table.
std::int64_t char_width(char32_t c, int size);
std::int64_t line_width(std::string_view line, int size);

std::vector<std::string> break_lines(std::string_view text, std::int64_t box_width, int size);
std::vector<std::string> wrap_text_simple(std::string_view text, double box_width, double size);

inline constexpr std::string_view kBodyLineTooTall = "Text area cannot fit a 22 pt body line";

// Pages of paragraphs; fails when a page cannot take a line or past 60 pages.
core::Result<std::vector<std::vector<TextParagraph>>> paginate_paragraphs(std::vector<TextParagraph> paragraphs,
                                                                          std::int64_t first_height,
                                                                          std::int64_t later_height,
                                                                          int first_line_height,
                                                                          int later_line_height, int spacing);

}  // namespace velmora::presentation
