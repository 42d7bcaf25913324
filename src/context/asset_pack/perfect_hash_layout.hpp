#pragma once
// Build-time half of the asset table's perfect hash: given the keys, find a
// seed and one displacement per bucket so that every key gets a slot of its
// own (asset_key_hash.hpp describes the scheme). Used by velmora_asset_pack.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::context {

struct PerfectHashLayout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;          // slot -> index into the keys
};

// Fails on duplicate keys (no layout can tell them apart).
core::Result<PerfectHashLayout> layout_perfect_hash(std::span<const std::string_view> keys);

}  // namespace velmora::context
