#pragma once
// The asset store behind the asset commands. Two implementations answer the
// same 21 operations: SqliteAssetRepository on `library.db` and
// JsonAssetRepository on the legacy JSON files (reads and folder writes only).
// open_asset_repository (storage_mode.hpp) picks one per call; a repository
// lives for one command and is used by one thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/prewritten.hpp"
#include "core/result.hpp"
#include "library/asset_records.hpp"

namespace velmora::library {

using JsonList = std::vector<core::Json>;
// Items (the front end's asset objects) as one JSON array text: the stored
// JSON of each row goes into the answer unchanged.
using ItemList = core::JsonArrayText;

class AssetRepository {
 public:
  virtual ~AssetRepository() = default;

  virtual core::Result<ItemList> list_assets(const AssetListOptions& options) = 0;
  virtual core::Result<std::optional<core::Json>> get_asset_by_id(const std::string& id) = 0;
  virtual core::Result<std::int64_t> get_asset_count(const AssetListOptions& options) = 0;
  virtual core::Result<std::uint64_t> upsert_assets(const JsonList& items) = 0;
  virtual core::Result<std::optional<core::Json>> update_asset(const std::string& id,
                                                               const AssetUpdatePatch& patch) = 0;
  virtual core::Result<JsonList> update_assets_batch(const std::vector<AssetBatchUpdate>& updates) = 0;
  virtual core::Result<bool> delete_asset(const std::string& id) = 0;
  virtual core::Result<std::uint64_t> delete_assets_batch(const std::vector<std::string>& ids) = 0;
  virtual core::Result<std::uint64_t> move_assets_from_folders(const std::vector<std::string>& source_folder_ids,
                                                               const std::optional<std::string>& target_folder_id) = 0;
  virtual core::Result<ItemList> get_assets_by_ids(const std::vector<std::string>& ids) = 0;
  virtual core::Result<ItemList> get_assets_in_viewport(const ViewportOptions& options) = 0;
  virtual core::Result<core::Json> debug_get_all_canvas_nodes(const DebugCanvasNodesOptions& options) = 0;
  virtual core::Result<std::uint64_t> upsert_canvas_nodes(const std::string& canvas_id, const JsonList& nodes) = 0;
  virtual core::Result<JsonList> list_folders(const std::optional<std::string>& library_id) = 0;
  virtual core::Result<JsonList> replace_folders(const std::optional<std::string>& library_id,
                                                 const JsonList& folders) = 0;
  virtual core::Result<JsonList> move_folders(const MoveFoldersOptions& options) = 0;
  virtual core::Result<JsonList> list_tags(const std::optional<std::string>& library_id) = 0;
  virtual core::Result<JsonList> get_folder_asset_counts(const std::optional<std::string>& library_id) = 0;
  virtual core::Result<JsonList> get_tag_asset_counts(const std::optional<std::string>& library_id) = 0;
  virtual core::Result<InspirationAnalysisCounts> get_inspiration_analysis_counts(
      const std::optional<std::string>& library_id) = 0;
  virtual core::Result<JsonList> get_asset_thumbnails(const std::string& asset_id) = 0;
};

}  // namespace velmora::library
