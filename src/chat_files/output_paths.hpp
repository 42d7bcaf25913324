#pragma once
// Lengths of generated names in UTF-16 code units, as the workbook formats
// count them. The folders and names of generated files are the rules of
// src/conversations.
#include <cstddef>
#include <string_view>

namespace velmora::chat_files {

// The longest prefix, cut at a character boundary, of at most `max_units`
// UTF-16 code units.
std::string_view truncate_to_utf16_units(std::string_view text, std::size_t max_units);

// UTF-16 code units of a UTF-8 text.
std::size_t utf16_length(std::string_view text);

}  // namespace velmora::chat_files
