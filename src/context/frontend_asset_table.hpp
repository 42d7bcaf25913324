#pragma once
// The front end compiled into the program: every file of the distribution
// folder, keyed by its request path ("/index.html", "/assets/app.js"), each
// held as one complete Brotli stream. Tables are made at build time by
// velmora_asset_table() (asset_table.cmake) and live for the whole process.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::context {

struct AssetEntry {
  std::string_view key;                     // "/" + the file's path below the folder
  std::span<const std::uint8_t> compressed; // one Brotli stream of the file's bytes
  std::uint64_t size = 0;                   // the file's uncompressed length
};

// A read-only table laid out with a perfect hash (asset_key_hash.hpp): a look-up
// hashes the key once, compares one entry's key and allocates nothing.
class FrontendAssetTable {
 public:
  // `entries` in any order; `slots[s]` is the index of the entry whose key
  // lands in slot s; `displacements` has one value per bucket. The packer
  // (asset_pack/perfect_hash_layout.hpp) produces these three together.
  constexpr FrontendAssetTable(std::span<const AssetEntry> entries,
                               std::span<const std::uint32_t> displacements,
                               std::span<const std::uint32_t> slots, std::uint64_t seed) noexcept
      : entries_(entries), displacements_(displacements), slots_(slots), seed_(seed) {}

  // The entry stored under `key`, or nullptr.
  const AssetEntry* find(std::string_view key) const noexcept;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::span<const AssetEntry> entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint32_t> displacements_;
  std::span<const std::uint32_t> slots_;
  std::uint64_t seed_;
};

// The entry's file bytes, decompressed in full. Fails only on a damaged stream.
core::Result<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry);

}  // namespace velmora::context
