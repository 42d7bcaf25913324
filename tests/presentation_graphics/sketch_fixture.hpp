#pragma once
// A small, complete Sketch export and prototype document that tests change
// one field at a time.
#include <string>

#include "core/json/json.hpp"

namespace velmora::presentation::graphics::testing {

inline constexpr const char* kDocumentId = "00000000-0000-0000-0000-00000000000D";
inline constexpr const char* kPageId = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kArtboardId = "22222222-2222-2222-2222-222222222222";
inline constexpr const char* kImageId = "33333333-3333-3333-3333-333333333333";
inline constexpr const char* kLayerId = "44444444-4444-4444-4444-444444444444";
// The eight bytes of the PNG signature.
inline constexpr const char* kPngBase64 = "iVBORw0KGgo=";

// One page with one artboard holding a bitmap (referencing the one embedded
// image) and a layer whose flow goes "back".
core::Json sketch_export_fixture();

// Two screens (s1, and the overlay s2) and one node; starts at s1.
core::Json prototype_fixture();

std::string to_text(const core::Json& value);

}  // namespace velmora::presentation::graphics::testing
