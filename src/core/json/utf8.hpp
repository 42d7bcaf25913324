#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), as
// the reader requires of every string it returns.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "core/utf8_encode.hpp"

namespace velmora::core::json_detail {

// The decoders are core's (core/utf8.hpp), under the names this layer has
// always used.
using core::decode_scalar_lossy;
using core::decode_utf8;

// The one UTF-8 writer, under the name this layer has always used.
using core::append_utf8;

inline bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t ignored = 0;
    const std::size_t length = decode_utf8(text, i, ignored);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace velmora::core::json_detail
