#pragma once
// Views between text and raw bytes, so byte-oriented helpers (hashes, base64,
// UTF-8 checks) can take std::string data without copies at every call site.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::core {

inline std::span<const std::uint8_t> byte_span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view char_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::string string_from_bytes(std::span<const std::uint8_t> bytes) { return std::string(char_view(bytes)); }

}  // namespace velmora::core
