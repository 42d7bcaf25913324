/*
 * Derives integers and hex text from one operation, fill, which the system source and the seeded
 * source each implement. The seeded source repeats the same bytes for the same seed and the same
 * sequence of calls.
 */
#include "core/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/hex.hpp"

namespace velmora::core {

std::uint64_t Random::next_u64() {
  std::array<std::uint8_t, 8> bytes{};
  fill(bytes);
  std::uint64_t value = 0;
  // The first byte is the lowest, whatever the machine's byte order: 01 02 followed by zeros gives
  // 0x0201.
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

std::string Random::hex(std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  fill(buffer);
  return to_hex_lower(buffer);
}

void OsRandom::fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes its length as an int, so longer spans are filled in pieces.
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      std::fprintf(stderr, "velmora: the system supplied no random bytes\n");
      std::abort();
    }
    out = out.subspan(chunk);
  }
}

SeededRandom::SeededRandom(std::uint64_t seed) : state_(seed) {}

std::uint64_t SeededRandom::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  // Each fill starts on a new word and drops what is left of the last: 10 bytes use two words, so
  // two fills of 5 differ from one of 10.
  for (std::size_t offset = 0; offset < out.size(); offset += 8) {
    std::uint64_t word = next();
    for (std::size_t i = offset; i < std::min(offset + 8, out.size()); ++i, word >>= 8) {
      out[i] = static_cast<std::uint8_t>(word);
    }
  }
}

Random& os_random() {
  static OsRandom random;
  return random;
}

}  // namespace velmora::core
