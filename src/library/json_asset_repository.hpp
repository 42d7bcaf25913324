/*
 * Implements the `AssetRepository` interface with an environment as its only member, so an
 * instance carries no data from one call to the next. Callers can hold it through the interface
 * and must be ready for failed results from the write methods. The refusal texts are constants
 * here, which lets other code compare against them.
 */
#pragma once
// The asset repository on the legacy JSON files, used before the migration
// and after a rollback. It reads `davore_items.json`, `davore_folders.json`
// and `davore_canvas.json` afresh on every call, answers the database-only
// queries with empty results, refuses every asset and canvas-node write with
// a text that points to the legacy save commands, and writes only the folder
// list (replace and move).
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"

namespace velmora::library {

class JsonAssetRepository final : public AssetRepository {
 public:
  // Opens no file, so a missing or damaged one first shows in the calls that read it.
  explicit JsonAssetRepository(LibraryEnv env) : env_(std::move(env)) {}

  core::Result<ItemList> list_assets(const AssetListOptions& options) override;
  // An empty optional means the id is not in the file; a failed result means the file could not be
  // loaded.
  core::Result<std::optional<core::Json>> get_asset_by_id(const std::string& id) override;
  // Ignores the paging part of the options.
  core::Result<std::int64_t> get_asset_count(const AssetListOptions& options) override;
  core::Result<std::uint64_t> upsert_assets(const JsonList& items) override;
  core::Result<std::optional<core::Json>> update_asset(const std::string& id, const AssetUpdatePatch& patch) override;
  core::Result<JsonList> update_assets_batch(const std::vector<AssetBatchUpdate>& updates) override;
  core::Result<bool> delete_asset(const std::string& id) override;
  core::Result<std::uint64_t> delete_assets_batch(const std::vector<std::string>& ids) override;
  core::Result<std::uint64_t> move_assets_from_folders(const std::vector<std::string>& source_folder_ids,
                                                       const std::optional<std::string>& target_folder_id) override;
  // Items come back in file order, and ids without an item are dropped silently.
  core::Result<ItemList> get_assets_by_ids(const std::vector<std::string>& ids) override;
  core::Result<ItemList> get_assets_in_viewport(const ViewportOptions& options) override;
  core::Result<core::Json> debug_get_all_canvas_nodes(const DebugCanvasNodesOptions& options) override;
  core::Result<std::uint64_t> upsert_canvas_nodes(const std::string& canvas_id, const JsonList& nodes) override;
  core::Result<JsonList> list_folders(const std::optional<std::string>& library_id) override;
  // The given list becomes the whole file, whatever library id is passed, so it must also contain
  // the folders of other libraries that should survive.
  core::Result<JsonList> replace_folders(const std::optional<std::string>& library_id,
                                         const JsonList& folders) override;
  // Moves all given folders or none: one unknown, deleted or foreign folder refuses the entire
  // request.
  core::Result<JsonList> move_folders(const MoveFoldersOptions& options) override;
  core::Result<JsonList> list_tags(const std::optional<std::string>& library_id) override;
  core::Result<JsonList> get_folder_asset_counts(const std::optional<std::string>& library_id) override;
  core::Result<JsonList> get_tag_asset_counts(const std::optional<std::string>& library_id) override;
  // The library id is not used; images of the whole file are counted.
  core::Result<InspirationAnalysisCounts> get_inspiration_analysis_counts(
      const std::optional<std::string>& library_id) override;
  // Holds at most one entry, built from the item's own "thumbnail" text.
  core::Result<JsonList> get_asset_thumbnails(const std::string& asset_id) override;

 private:
  // Supplies the file paths, the clock and the handles passed to file reads and writes.
  LibraryEnv env_;
};

// The refusals of the writes this repository does not serve.
inline constexpr std::string_view kJsonRefusesUpserts =
    "JSON repository is read-only for command upserts; use legacy save_items for rollback mode";
// `inline` gives the constants one definition across all sources that include this header.
inline constexpr std::string_view kJsonRefusesUpdates =
    "JSON repository is read-only for command updates; use legacy save_items for rollback mode";
inline constexpr std::string_view kJsonRefusesBatchUpdates =
    "JSON repository is read-only for command batch updates; use legacy save_items for rollback mode";
inline constexpr std::string_view kJsonRefusesDeletes =
    "JSON repository is read-only for command deletes; use legacy save_items for rollback mode";
inline constexpr std::string_view kJsonRefusesBatchDeletes =
    "JSON repository is read-only for command batch deletes; use legacy save_items for rollback mode";
inline constexpr std::string_view kJsonRefusesFolderAssetMoves =
    "JSON repository is read-only for folder asset moves; use legacy save_items for rollback mode";
inline constexpr std::string_view kJsonRefusesCanvasNodeUpserts =
    "JSON repository is read-only for canvas node upserts; use legacy save_canvas_state for rollback mode";

}  // namespace velmora::library
