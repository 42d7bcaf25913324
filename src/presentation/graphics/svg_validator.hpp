#pragma once
// The check a generated SVG document passes before it is written: a bounded,
// static subset of SVG (the vocabulary of svg_vocabulary.json, resource
// references inside the document only, filters in a fixed structure with
// limits on their number and rendering cost). It accepts the whole document
// or refuses it with one message for the agent; it never repairs anything,
// so an accepted document is written byte for byte as it came.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::presentation::graphics {

// 500 KB in decimal: a larger document is refused before it is read.
inline constexpr std::size_t kMaxSvgDocumentBytes = 500'000;
inline constexpr std::size_t kMaxSvgElements = 10'000;
// Open ancestors an element may have.
inline constexpr std::size_t kMaxSvgDepth = 64;
inline constexpr std::size_t kMaxSvgFilters = 16;
inline constexpr std::size_t kMaxSvgFilterPrimitives = 128;
inline constexpr std::size_t kMaxSvgAttributeValueBytes = 150'000;
inline constexpr double kMaxSvgFilterCost = 128'000'000.0;

// Success, or the first rule's message that the document breaks.
core::Result<void> validate_svg_document(std::string_view document);

// The entry point for writers of SVG files: the bytes to write (the document
// exactly as given) or the refusal text, which becomes the caller's error.
core::Result<std::string> svg_file_bytes(std::string_view document);

}  // namespace velmora::presentation::graphics
