#pragma once
// File names for exported designs and conversation copies, made from a title
// an agent or a user chose.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::storage {

inline constexpr std::size_t kMaxExportNameChars = 80;

// Never fails and never returns an empty text: controls dropped, each of
// < > : " / \ | ? * replaced by "_", cut after 80 characters, white space
// and then dots trimmed at both ends (white space uncovered by the dots
// stays); `fallback` when nothing is left. No extension is added.
std::string sanitize_export_file_name(std::string_view text, std::string_view fallback);

}  // namespace velmora::storage
