#pragma once
// Text helpers of the file writers: the templates are core's; UTF-16 hex for
// PDF text strings is theirs alone.
#include <string>
#include <string_view>

#include "core/text_format.hpp"

namespace velmora::chat_files {

using core::format_text;
using core::hex_digits;

// The UTF-8 text as UTF-16BE code units in upper-case hexadecimal (the form
// of PDF text strings and ToUnicode entries); bytes that are not UTF-8 read
// as U+FFFD.
std::string utf16be_hex(std::string_view utf8);

}  // namespace velmora::chat_files
