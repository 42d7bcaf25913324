#pragma once
// Small pictures the cloud tests send as references and masks.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "imaging/image_codec.hpp"
#include "support/results.hpp"

namespace velmora::test {

// A 2x2 RGBA PNG, or its JPEG twin.
inline std::vector<std::uint8_t> tiny_png() {
  imaging::Picture picture{2, 2, 4, std::vector<std::uint8_t>(16, 200)};
  return ok(imaging::encode_png(picture));
}

inline std::vector<std::uint8_t> tiny_jpeg() {
  imaging::Picture picture{2, 2, 3, std::vector<std::uint8_t>(12, 200)};
  return ok(imaging::encode_jpeg(picture, 90));
}

inline std::string data_url(std::string_view mime, const std::vector<std::uint8_t>& bytes) {
  return "data:" + std::string(mime) + ";base64," + core::base64_encode(bytes);
}

}  // namespace velmora::test
