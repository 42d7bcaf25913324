#pragma once
// Stepping through UTF-8 one unit at a time, with the rule text.hpp counts
// and repairs by: a unit is a valid scalar value or one maximal invalid
// subpart.
#include <cstddef>
#include <string_view>

namespace velmora::core {

struct Utf8Unit {
  char32_t scalar = 0;  // 0 for an invalid unit
  std::size_t length = 0;
  bool valid = false;
};

// The unit that starts at `offset`, which must be below utf8.size(); its
// length is at least 1.
Utf8Unit decode_utf8_at(std::string_view utf8, std::size_t offset);

}  // namespace velmora::core
