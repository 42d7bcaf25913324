#include "context/frontend_asset_table.hpp"

#include <brotli/decode.h>

#include <string>

#include "context/asset_key_hash.hpp"

namespace velmora::context {

const AssetEntry* FrontendAssetTable::find(std::string_view key) const noexcept {
  if (entries_.empty()) return nullptr;
  const std::uint64_t hash = asset_hash::hash_key(key, seed_);
  const auto bucket = asset_hash::bucket_of(hash, static_cast<std::uint32_t>(displacements_.size()));
  const auto slot = asset_hash::slot_of(hash, displacements_[bucket], static_cast<std::uint32_t>(slots_.size()));
  const AssetEntry& entry = entries_[slots_[slot]];
  return entry.key == key ? &entry : nullptr;
}

core::Result<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry) {
  std::vector<std::uint8_t> bytes(entry.size);
  // The decoder wants a writable buffer even for an empty file.
  std::uint8_t empty_sink = 0;
  std::size_t decoded = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                              bytes.empty() ? &empty_sink : bytes.data());
  // The stored length is exact: a stream that ends early or runs past it is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != bytes.size()) {
    return core::fail("front-end asset " + std::string(entry.key) + " cannot be decompressed");
  }
  return bytes;
}

}  // namespace velmora::context
