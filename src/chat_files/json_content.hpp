#pragma once
// The "json" format of chat_create_file: one JSON value, pretty-printed with
// object members sorted by key. Every number token is kept exactly as the
// agent wrote it, so integers beyond 64 bits and decimals such as 0.1 or
// 1.50 reach the file unchanged instead of being rounded through a double.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::chat_files {

inline constexpr unsigned kMaxJsonContentDepth = 128;

// The pretty text (two spaces per level, ": " after keys, a key given twice
// keeping its last value), or the reader's error text.
core::Result<std::string> pretty_print_json_content(std::string_view content);

}  // namespace velmora::chat_files
