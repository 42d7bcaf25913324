#pragma once
// Full Unicode lower-casing (the root locale's rules: "İ" becomes "i̇", "Σ"
// at a word's end "ς"), for comparisons and searches that ignore case.
#include <string>
#include <string_view>

namespace velmora::core {

// `text` lower-cased; ill-formed UTF-8 comes out with U+FFFD in its place.
std::string unicode_lower(std::string_view text);

}  // namespace velmora::core
