#pragma once
// Whether a text is one value the strict parser (parse.hpp) accepts, without
// parsing it again each time it is seen: the texts found valid are
// remembered, process-wide, by a 64-bit hash of their bytes and their length
// keyed with a random per-process seed.
// For stored JSON that is read far more often than it changes (a listing's
// rows), checking costs one pass of hashing instead of a parse. Only the
// texts seen lately are remembered: at most kMostRememberedJsonTexts.
#include <cstddef>
#include <string_view>

namespace velmora::core {

inline constexpr std::size_t kMostRememberedJsonTexts = std::size_t{1} << 15;

bool is_strict_json_text(std::string_view text);

// How many texts are remembered now.
std::size_t remembered_json_text_count();

}  // namespace velmora::core
