#pragma once
// The application identifiers. The configuration carries the normal one; the
// Rhino beta build of the same program carries the other, and start-up tells
// the two builds apart by comparing these bytes.
#include <string_view>

namespace velmora::context::identifier {

inline constexpr std::string_view normal = "com.velmora.app";
inline constexpr std::string_view rhino_beta = "com.velmora.rhino.beta";

}  // namespace velmora::context::identifier
