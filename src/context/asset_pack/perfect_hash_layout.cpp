#include "context/asset_pack/perfect_hash_layout.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

#include "context/asset_key_hash.hpp"

namespace velmora::context {
namespace {

// Keys per bucket on average. Four keeps the displacement list small while the
// search still ends quickly when the last buckets fill the last free slots.
constexpr std::uint32_t keys_per_bucket = 4;
// Displacements tried for one bucket before the whole layout starts over with
// another seed; far more than any bucket of a few thousand keys needs.
constexpr std::uint32_t displacement_attempts = 1U << 22;
constexpr std::uint64_t seed_attempts = 64;

// One attempt with one seed; an empty result means "try the next seed".
std::optional<PerfectHashLayout> try_seed(std::span<const std::string_view> keys, std::uint64_t seed) {
  const auto key_count = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t bucket_count = std::max<std::uint32_t>(1, (key_count + keys_per_bucket - 1) / keys_per_bucket);

  std::vector<std::uint64_t> hashes(keys.size());
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < key_count; ++i) {
    hashes[i] = asset_hash::hash_key(keys[i], seed);
    buckets[asset_hash::bucket_of(hashes[i], bucket_count)].push_back(i);
  }
  // Two keys with one 64-bit hash land together under every displacement.
  std::vector<std::uint64_t> sorted = hashes;
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end()) return std::nullopt;

  // The fullest buckets go first, while most slots are still free.
  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0U);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHashLayout layout{seed, std::vector<std::uint32_t>(bucket_count, 0), std::vector<std::uint32_t>(key_count, 0)};
  std::vector<bool> taken(key_count, false);
  std::vector<std::uint32_t> trial;
  for (const std::uint32_t bucket : order) {
    const auto& members = buckets[bucket];
    if (members.empty()) break;  // sorted: every later bucket is empty too
    bool placed = false;
    for (std::uint32_t displacement = 0; displacement < displacement_attempts && !placed; ++displacement) {
      trial.clear();
      placed = true;
      for (const std::uint32_t key : members) {
        const std::uint32_t slot = asset_hash::slot_of(hashes[key], displacement, key_count);
        if (taken[slot] || std::ranges::find(trial, slot) != trial.end()) {
          placed = false;
          break;
        }
        trial.push_back(slot);
      }
      if (!placed) continue;
      layout.displacements[bucket] = displacement;
      for (std::size_t i = 0; i < members.size(); ++i) {
        taken[trial[i]] = true;
        layout.slots[trial[i]] = members[i];
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

core::Result<PerfectHashLayout> layout_perfect_hash(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::ranges::sort(sorted);
  if (const auto twin = std::ranges::adjacent_find(sorted); twin != sorted.end()) {
    return core::fail("duplicate asset key " + std::string(*twin));
  }
  if (keys.empty()) return PerfectHashLayout{};
  for (std::uint64_t seed = 0; seed < seed_attempts; ++seed) {
    if (auto layout = try_seed(keys, seed)) return std::move(*layout);
  }
  return core::fail("no perfect hash found for " + std::to_string(keys.size()) + " asset keys");
}

}  // namespace velmora::context
