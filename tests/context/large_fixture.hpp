#pragma once
// The one large file of the test front end: over 5 MiB that start with the
// WebAssembly signature. Its Brotli stream spans several meta-blocks (the
// encoder closes a meta-block after about a million literals, and these bytes
// are nearly all literals). It is made at build time by make_large_fixture
// rather than committed, and the tests make it again to compare with what the
// table decompresses.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::context::testing {

inline constexpr const char* large_fixture_key = "/assets/large-module.wasm";

inline std::vector<std::uint8_t> large_fixture_bytes() {
  constexpr std::size_t size = (std::size_t{5} << 20) + 4099;
  std::vector<std::uint8_t> bytes = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  bytes.reserve(size);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // 64 printable values: compressible enough that the meta-blocks are
    // real compressed ones, not stored copies.
    bytes.push_back(static_cast<std::uint8_t>(0x20 + ((state >> 5) & 0x3f)));
  }
  return bytes;
}

}  // namespace velmora::context::testing
