#pragma once
// Decoding `data:` URLs: pictures dropped or pasted by the front end, files
// from the phone, reference images for the AI features. The error texts are
// part of what the front end shows and are fixed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::storage {

struct DecodedDataUrl {
  std::string mime;  // as written in the URL, possibly empty
  std::vector<std::uint8_t> bytes;
};

// The text is used as it arrives (not trimmed).
//  - "data:image/svg+xml..." goes through the WHATWG data: URL processor: the
//    body is forgiving-base64 decoded when the media type ends in ";base64",
//    else percent-decoded; the MIME type is always "image/svg+xml". Errors:
//    "data url is missing comma delimiting attributes and body",
//    "symbol with codepoint N not expected", "alphabet symbol present after
//    padding", "lone alphabet symbol present", "incorrect padding".
//  - Anything else: "invalid data url" without a comma; the head before the
//    first comma loses every leading "data:", its part before the first ";"
//    is the MIME type; the body is strict standard base64 (canonical padding,
//    zero trailing bits, nothing skipped) whatever the head says. Errors:
//    "Invalid symbol B, offset O.", "Invalid input length: N",
//    "Invalid last symbol B, offset O.", "Invalid padding".
core::Result<DecodedDataUrl> decode_data_url(std::string_view text);

// Reference images: the text is trimmed; SVG data URLs decode as above.
// Errors: "参考图不是 data URL" (no comma), "参考图不是图片 data URL" (not
// "data:image/..." or a comma at byte 10 or earlier), "参考图 Base64 解析失败："
// + the strict base64 error. The MIME type is the declared "image/..." type
// when it is at least 6 bytes, else "image/png".
core::Result<DecodedDataUrl> decode_reference_image_data_url(std::string_view text);

// Strict standard base64 as above (padding required and canonical, trailing
// bits zero), with its error texts.
core::Result<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text);

// WHATWG forgiving base64 (ASCII white space skipped, padding optional),
// with its error texts.
core::Result<std::vector<std::uint8_t>> decode_forgiving_base64(std::string_view text);

}  // namespace velmora::storage
