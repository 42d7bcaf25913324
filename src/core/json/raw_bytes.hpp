#pragma once
// Answers that are raw bytes rather than JSON (a model file handed to the
// page): they travel inside a Json as a binary value of their own subtype,
// and the bridge sends them as an "application/octet-stream" body.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace velmora::core {

inline constexpr std::uint8_t kRawBytesSubtype = 0x42;

inline Json raw_bytes_answer(std::vector<std::uint8_t> bytes) { return Json::binary(std::move(bytes), kRawBytesSubtype); }

// Non-null when `value` is a raw-bytes answer: its bytes.
inline const std::vector<std::uint8_t>* raw_bytes_of(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& binary = value.get_binary();
  if (!binary.has_subtype() || binary.subtype() != kRawBytesSubtype) return nullptr;
  return &binary;
}

}  // namespace velmora::core
