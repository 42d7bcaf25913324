#pragma once
// The perfect hash of the front-end asset table. The packer lays the table out
// with these functions at build time and FrontendAssetTable::find reads it back
// with the same ones, so the two can never disagree.
//
// A key is hashed once into 64 bits. The high half picks a bucket; the bucket's
// displacement, chosen by the packer, is mixed with the whole hash to give the
// key's slot. The packer picks displacements so that every key of the table
// lands in a slot of its own, and there are exactly as many slots as keys.
#include <cstdint>
#include <string_view>

namespace velmora::context::asset_hash {

// The splitmix64 finaliser: spreads every input bit over the whole result.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// FNV-1a over the key's bytes, started from the table's seed, then mixed so
// that the high half (the bucket) is as good as the low half.
constexpr std::uint64_t hash_key(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix(h);
}

constexpr std::uint32_t bucket_of(std::uint64_t hash, std::uint32_t bucket_count) noexcept {
  return static_cast<std::uint32_t>((hash >> 32) % bucket_count);
}

constexpr std::uint32_t slot_of(std::uint64_t hash, std::uint32_t displacement,
                                std::uint32_t slot_count) noexcept {
  return static_cast<std::uint32_t>(mix(hash + displacement * 0x9e3779b97f4a7c15ULL) % slot_count);
}

}  // namespace velmora::context::asset_hash
