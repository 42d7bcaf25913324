#pragma once
// SHA-1, only where a format names it (git object ids); never for security.
#include <array>
#include <cstdint>
#include <span>

namespace velmora::core {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::span<const std::uint8_t> bytes);

}  // namespace velmora::core
