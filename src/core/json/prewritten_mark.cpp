/*
 * Recognises pre-written text by binary type and subtype together; the result points into `value`
 * and owns nothing.
 */
#include "core/json/prewritten_mark.hpp"

namespace velmora::core {

const std::vector<std::uint8_t>* prewritten_bytes(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& binary = value.get_binary();
  if (!binary.has_subtype() || binary.subtype() != kPrewrittenJsonSubtype) return nullptr;
  return &binary;
}

}  // namespace velmora::core
