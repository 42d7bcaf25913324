/*
 * Mixes bytes into a four-word state as little-endian 8-byte blocks, folds the state into 64 bits,
 * and offers a zero-key form of that hash as hex text.
 */
#include "core/hash.hpp"

#include <bit>
#include <vector>

#include "core/bytes.hpp"
#include "core/hex.hpp"

namespace velmora::core {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t block) {
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

// Works from the last byte down, so the first byte ends up lowest on any machine: 61 62 FF gives
// 0xFF6261. Takes at most 8 bytes, since more would shift the later ones out; no bytes give 0.
std::uint64_t load_le64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                 k1 ^ 0x7465646279746573ULL};
  // Length cut to whole blocks: 19 bytes give 16, so two blocks go through the loop and 3 bytes
  // are left. At most 7 are ever left, which keeps the last block's top byte free for the length.
  const std::size_t full = bytes.size() - bytes.size() % 8;
  for (std::size_t offset = 0; offset < full; offset += 8) state.compress(load_le64(bytes.subspan(offset, 8)));
  // The last block carries the leftover bytes and the length's low byte.
  state.compress(load_le64(bytes.subspan(full)) | (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56));
  state.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string stable_hash_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes(byte_span(text).begin(), byte_span(text).end());
  bytes.push_back(0xFF);
  return format_hex_u64(siphash13(bytes, 0, 0));
}

}  // namespace velmora::core
