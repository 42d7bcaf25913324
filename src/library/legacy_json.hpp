#pragma once
// The legacy JSON library as the asset library reads it: the readers of
// `davore_items.json`, `davore_folders.json` and `davore_canvas.json`, and the
// tests and orderings on legacy folder and item values that the JSON
// repository and the migrations share. Only the readers touch files; the
// files themselves, and the removal of embedded images, belong to src/storage.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "library/asset_records.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"

namespace velmora::library {

inline constexpr std::string_view kTargetFolderNotFoundText = "target folder not found";

std::filesystem::path legacy_items_path(const LibraryEnv& env);
std::filesystem::path legacy_folders_path(const LibraryEnv& env);
std::filesystem::path legacy_canvas_path(const LibraryEnv& env);

// The elements of the item array with embedded images removed; a missing
// file or a top level that is not an array gives an empty list.
core::Result<JsonList> read_legacy_items_file(const LibraryEnv& env);
// The elements of the folder array, unchanged; missing or not an array: empty.
core::Result<JsonList> read_legacy_folders_file(const LibraryEnv& env);
// The canvas value with embedded images removed; a missing file: {}.
core::Result<core::Json> read_legacy_canvas_file(const LibraryEnv& env);

// "deletedAt" (else "deleted_at") an integer above 0.
bool is_folder_value_deleted(const core::Json& folder);
JsonList retain_live_folder_values(const JsonList& folders);
// The trimmed "libraryId", or "default".
std::string json_item_library_id(const core::Json& value);
// Display order: integer "sortOrder" ascending (missing or not an integer
// last), then the trimmed "name" byte by byte. Use with a stable sort.
bool folder_value_order(const core::Json& a, const core::Json& b);
// A live folder of `library_id` with a usable id outside `moved_ids` whose
// parent (normalised like a folder reference) is `target_parent`.
bool is_live_sibling_under_target(std::string_view library_id, const std::unordered_set<std::string>& moved_ids,
                                  const std::optional<std::string>& target_parent, const core::Json& folder);
// Analysed: an aiTags entry that is an object with a non-blank "name", or an
// integer analysisVersion of 2 or more.
bool legacy_item_analysis_state(const core::Json& item);

// Removes, in place and keeping order, the items that fail the options'
// folder, type, rating, quick-access, analysis and keyword filters (library
// id, tags, order and paging are not read here).
void filter_legacy_items(JsonList& items, const AssetListOptions& options);

}  // namespace velmora::library
