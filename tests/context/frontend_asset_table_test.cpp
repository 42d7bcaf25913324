/*
 * Checks the packed front-end asset table at three levels: the finished fixture table, the Brotli
 * streams inside it, and the perfect-hash layout that its lookups rest on. Expected keys and bytes
 * are read afresh from the fixture folder or generated again, so the table is compared with its
 * sources and not with itself. A small bit reader looks at stream headers without decompressing,
 * which shows the encoder settings that a round trip cannot show. Tables built over bare keys then
 * exercise the layout at sizes that the fixture does not reach.
 */
#include "context/frontend_asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "context/asset_pack/perfect_hash_layout.hpp"
#include "context/fixture_assets.hpp"
#include "context/large_fixture.hpp"
#include "context/test_files.hpp"

namespace velmora::context {
namespace {

// The start of a Brotli stream (RFC 7932 section 9): the window size, then
// the header of the first meta-block.
struct StreamStart {
  // Base-two logarithm of the window size: 22 stands for a window of about 4 MiB.
  int window_bits = 0;
  bool first_is_last = false;
  // Stays 0 for an empty last block and for a metadata block.
  std::uint64_t first_length = 0;  // uncompressed bytes of the first meta-block
};

// Reads only the first few bytes and has no bounds check, so the stream must hold a whole first
// header.
StreamStart read_stream_start(std::span<const std::uint8_t> stream) {
  std::size_t bit = 0;
  // Brotli packs bits from the least significant end of each byte, and the first bit read becomes
  // the lowest bit of the value. The shared position moves on with each call, so the calls below
  // must keep the order of the format.
  const auto bits = [&](int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i, ++bit) value |= std::uint64_t{(stream[bit / 8] >> (bit % 8)) & 1U} << i;
    return value;
  };
  StreamStart start;
  if (bits(1) == 0) {
    start.window_bits = 16;
  } else if (const auto n = bits(3); n != 0) {
    // A window of 22 is stored as a 1 bit and then n = 5, since 17 + 5 = 22.
    start.window_bits = static_cast<int>(17 + n);
  } else {
    const auto m = bits(3);
    start.window_bits = m == 0 ? 17 : static_cast<int>(8 + m);
  }
  start.first_is_last = bits(1) == 1;
  // The "empty" bit exists only after a set "last" bit. The short circuit keeps it from being
  // consumed otherwise, which would shift every later field by one bit.
  if (start.first_is_last && bits(1) == 1) return start;  // empty last meta-block
  const auto nibbles = bits(2);
  if (nibbles == 3) return start;  // metadata block: length 0
  // The values 0, 1 and 2 select 4, 5 or 6 nibbles, so 16, 20 or 24 bits. The stream stores the
  // length minus one, hence the + 1.
  start.first_length = bits(static_cast<int>((nibbles + 4) * 4)) + 1;
  return start;
}

std::set<std::string> fixture_folder_keys() {
  std::set<std::string> keys;
  const std::filesystem::path root = VELMORA_FIXTURE_DIST;
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    // generic_string() writes "/" between components on every platform, which is the form of the
    // table's keys.
    if (file.is_regular_file()) keys.insert("/" + file.path().lexically_relative(root).generic_string());
  }
  return keys;
}

TEST(FixtureAssetTable, HoldsEveryFileOfTheFoldersUnderItsPath) {
  const FrontendAssetTable& table = fixture_frontend_assets();
  std::set<std::string> expected = fixture_folder_keys();
  // The generated file is not in the source folder, so the folder walk cannot supply its key.
  expected.insert(testing::large_fixture_key);
  std::vector<std::string> keys;
  for (const AssetEntry& entry : table) keys.emplace_back(entry.key);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  // The set comparison above would hide a repeated key; comparing the counts reveals it.
  EXPECT_EQ(table.size(), expected.size());
  EXPECT_TRUE(expected.contains("/fonts/standard_fonts/Fixed_Mono.pfb"));
}

TEST(FixtureAssetTable, FindsEachEntryAndNothingElse) {
  const FrontendAssetTable& table = fixture_frontend_assets();
  for (const AssetEntry& entry : table) {
    // Compares addresses: find must return the table's own entry, not an equal one.
    EXPECT_EQ(table.find(entry.key), &entry) << entry.key;
    const std::string key(entry.key);
    // For "/note.html" these are "/note.htmlx", "note.html", "/note.htm" and "//note.html". A
    // perfect hash sends unknown keys to some slot as well, so a lookup has to compare the key
    // itself to reject them.
    for (const std::string& miss : {key + "x", key.substr(1), key.substr(0, key.size() - 1), "/" + key}) {
      EXPECT_EQ(table.find(miss), nullptr) << miss;
    }
  }
  EXPECT_EQ(table.find(""), nullptr);
  EXPECT_EQ(table.find("/"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);  // keys begin with "/"
}

TEST(FixtureAssetTable, EntriesDecompressToTheSourceFiles) {
  const FrontendAssetTable& table = fixture_frontend_assets();
  for (const std::string& key : fixture_folder_keys()) {
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    const auto bytes = decompress_asset(*entry);
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds bytes.
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The leading "/" has to go: joining a path with an absolute one discards the left side, and
    // the root folder would be lost.
    const std::string source = testing::read_whole_file(std::filesystem::path(VELMORA_FIXTURE_DIST) / key.substr(1));
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), source) << key;
    EXPECT_EQ(entry->size, source.size());
    // The encoder writes an empty file as the one-byte empty stream, which declares no window.
    if (!source.empty()) {
      EXPECT_EQ(read_stream_start(entry->compressed).window_bits, 22) << key;
    }
  }
}

TEST(FixtureAssetTable, LargeFileSpansSeveralMetaBlocksAndDecompressesWhole) {
  const AssetEntry* entry = fixture_frontend_assets().find(testing::large_fixture_key);
  ASSERT_NE(entry, nullptr);
  const auto expected = testing::large_fixture_bytes();
  const StreamStart start = read_stream_start(entry->compressed);
  EXPECT_EQ(start.window_bits, 22);
  EXPECT_FALSE(start.first_is_last);
  // The first block holds less than half of the bytes, so more blocks must follow and the decoder
  // has to carry on across their borders.
  EXPECT_LT(start.first_length, expected.size() / 2);
  const auto bytes = decompress_asset(*entry);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_TRUE(*bytes == expected);  // not EXPECT_EQ: a 5 MiB diff helps nobody
}

TEST(DecompressAsset, DamagedOrMislabelledStreamsFail) {
  const AssetEntry* entry = fixture_frontend_assets().find("/index.html");
  ASSERT_NE(entry, nullptr);
  // Each case changes one field of a copy, so the shared table stays intact for other tests. The
  // source page must not be empty, or size - 1 would wrap around.
  AssetEntry truncated = *entry;
  truncated.compressed = entry->compressed.first(entry->compressed.size() / 2);
  AssetEntry too_short = *entry;
  too_short.size -= 1;
  AssetEntry too_long = *entry;
  too_long.size += 1;
  for (const AssetEntry& damaged : {truncated, too_short, too_long}) {
    const auto bytes = decompress_asset(damaged);
    ASSERT_FALSE(bytes.has_value());
    // All three kinds of damage give the same text, which names the asset but not the cause.
    EXPECT_EQ(bytes.error(), "front-end asset /index.html cannot be decompressed");
  }
}

// A table over keys alone (no data), laid out as the packer lays it out.
struct KeyTable {
  // A refused layout is recorded with EXPECT, because the ASSERT macros contain a return statement
  // that a constructor does not allow. The layout then falls back to an empty one.
  explicit KeyTable(std::vector<std::string> names) : keys(std::move(names)) {
    for (const std::string& key : keys) entries.push_back(AssetEntry{key, {}, 0});
    std::vector<std::string_view> views(keys.begin(), keys.end());
    auto made = layout_perfect_hash(views);
    EXPECT_TRUE(made.has_value()) << made.error();
    layout = made.value_or(PerfectHashLayout{});
  }
  FrontendAssetTable table() const { return {entries, layout.displacements, layout.slots, layout.seed}; }

  std::vector<std::string> keys;
  // Same order as keys: entries[i] belongs to keys[i], which the lookup test relies on.
  std::vector<AssetEntry> entries;
  PerfectHashLayout layout;
};

TEST(PerfectHashLayout, EveryKeyGetsItsOwnSlotAtAnySize) {
  for (const std::size_t count : {1U, 2U, 3U, 7U, 235U, 5000U}) {
    std::vector<std::string> keys;
    // Long shared prefixes and near-identical names, as in real bundles.
    for (std::size_t i = 0; i < count; ++i) keys.push_back("/pdfjs-assets/cmaps/UniJIS-UCS2-" + std::to_string(i) + ".bcmap");
    const KeyTable made(keys);
    // The address check below passes only if the table refers to made.entries itself, so made has
    // to outlive table.
    const FrontendAssetTable table = made.table();
    ASSERT_EQ(made.layout.slots.size(), count);
    std::vector<std::uint32_t> slots = made.layout.slots;
    std::ranges::sort(slots);
    // After sorting, equal slots would be neighbours; finding none shows that no two keys share a
    // slot.
    EXPECT_EQ(std::ranges::adjacent_find(slots), slots.end()) << count;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(table.find(keys[i]), &made.entries[i]) << keys[i];
      EXPECT_EQ(table.find(keys[i] + "/"), nullptr);
    }
  }
}

TEST(PerfectHashLayout, EmptyTableFindsNothingAndDuplicatesAreRefused) {
  const KeyTable empty({});
  EXPECT_EQ(empty.table().find("/index.html"), nullptr);
  EXPECT_EQ(empty.table().find(""), nullptr);
  EXPECT_EQ(empty.table().size(), 0U);

  const std::vector<std::string_view> twins = {"/a.js", "/b.js", "/a.js"};
  // Equal keys hash alike under every seed, so no layout could separate them. The twins are not
  // adjacent here, so the refusal does not depend on sorted input.
  const auto layout = layout_perfect_hash(twins);
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error(), "duplicate asset key /a.js");
}

}  // namespace
}  // namespace velmora::context
