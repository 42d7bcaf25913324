#include "archive/zip_format.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace velmora::archive::zip_format {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib takes lengths as uInt; feed larger spans piecewise.
  while (!bytes.empty()) {
    const auto piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(piece)));
    bytes = bytes.subspan(piece);
  }
  return crc;
}

}  // namespace velmora::archive::zip_format
