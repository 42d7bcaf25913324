#pragma once
// The item list of the legacy JSON library, davore_items.json in the
// application-data directory: read by load_items, replaced whole by
// save_items. Both strip embedded image data from the items first.
#include <filesystem>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::storage {

inline constexpr std::string_view kLegacyItemsFile = "davore_items.json";
// "thumbnail" and "cover" keep an embedded image shorter than this many bytes.
inline constexpr std::size_t kEmbeddedPreviewLimitBytes = 98305;

// Removes embedded images from items, in place. An item is an object; its
// "sourceUrl" and "originalUrl" go when they hold a string that, after
// leading white space, begins with "data:image/" (ASCII case ignored);
// "thumbnail" and "cover" go under the same test only when the whole string
// is at least 98,305 bytes. The walk: each element of an array is an item;
// an object is an item, then each element of its "items" array, then its
// "item" value; an item continues into its own "item" while that is an object.
void normalize_item_media_urls(core::Json& value);

// The parsed, normalised content of davore_items.json, whatever its JSON
// type; an empty array when the file does not exist. A file that cannot be
// read (a folder, bytes that are not UTF-8, no access) fails with the read
// error rather than passing for an empty library that a later save would
// write back; malformed JSON fails with the reader's text.
core::Result<core::Json> load_items(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept);

// Normalises `items` and writes it as compact JSON (keys in ascending byte
// order) to a twin "." + file name + "." + process id + "." + nanoseconds +
// ".tmp" beside davore_items.json, renamed over it. On failure the twin is
// removed and the old file is untouched.
core::Result<void> save_items(const std::filesystem::path& app_data_dir, core::Json items,
                              const core::Clock& clock = core::system_clock());

}  // namespace velmora::storage
