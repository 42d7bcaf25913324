#pragma once
// The names of programs and files that differ between systems, in one place.
#include <string_view>

namespace velmora::platform {

// The Node.js executable shipped beside the harness worker.
inline constexpr std::string_view kNodeExecutable = "node";
// The computer-use helper of the harness, relative to the harness runtime folder.
inline constexpr std::string_view kComputerUseHelper = "cua/zandel-cua-linux";

}  // namespace velmora::platform
