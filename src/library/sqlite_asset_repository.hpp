#pragma once
// The asset repository on `library.db`: one connection, owned for the
// object's lifetime (one command). Reads see only committed data and run no
// transaction; every write operation does all its work in one transaction
// and announces design-memory changes only after its commit. Its parts live
// in sqlite_asset_queries.cpp (item reads), sqlite_library_counts.cpp (tags,
// counts, thumbnails), sqlite_asset_writes.cpp and sqlite_folder_tree.cpp.
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library {

class SqliteAssetRepository final : public AssetRepository {
 public:
  SqliteAssetRepository(LibraryEnv env, sqlite::Connection db) : env_(std::move(env)), db_(std::move(db)) {}

  core::Result<ItemList> list_assets(const AssetListOptions& options) override;
  core::Result<std::optional<core::Json>> get_asset_by_id(const std::string& id) override;
  core::Result<std::int64_t> get_asset_count(const AssetListOptions& options) override;
  core::Result<std::uint64_t> upsert_assets(const JsonList& items) override;
  core::Result<std::optional<core::Json>> update_asset(const std::string& id, const AssetUpdatePatch& patch) override;
  core::Result<JsonList> update_assets_batch(const std::vector<AssetBatchUpdate>& updates) override;
  core::Result<bool> delete_asset(const std::string& id) override;
  core::Result<std::uint64_t> delete_assets_batch(const std::vector<std::string>& ids) override;
  core::Result<std::uint64_t> move_assets_from_folders(const std::vector<std::string>& source_folder_ids,
                                                       const std::optional<std::string>& target_folder_id) override;
  core::Result<ItemList> get_assets_by_ids(const std::vector<std::string>& ids) override;
  core::Result<ItemList> get_assets_in_viewport(const ViewportOptions& options) override;
  core::Result<core::Json> debug_get_all_canvas_nodes(const DebugCanvasNodesOptions& options) override;
  core::Result<std::uint64_t> upsert_canvas_nodes(const std::string& canvas_id, const JsonList& nodes) override;
  core::Result<JsonList> list_folders(const std::optional<std::string>& library_id) override;
  core::Result<JsonList> replace_folders(const std::optional<std::string>& library_id,
                                         const JsonList& folders) override;
  core::Result<JsonList> move_folders(const MoveFoldersOptions& options) override;
  core::Result<JsonList> list_tags(const std::optional<std::string>& library_id) override;
  core::Result<JsonList> get_folder_asset_counts(const std::optional<std::string>& library_id) override;
  core::Result<JsonList> get_tag_asset_counts(const std::optional<std::string>& library_id) override;
  core::Result<InspirationAnalysisCounts> get_inspiration_analysis_counts(
      const std::optional<std::string>& library_id) override;
  core::Result<JsonList> get_asset_thumbnails(const std::string& asset_id) override;

  const sqlite::Connection& connection() const { return db_; }

 private:
  LibraryEnv env_;
  sqlite::Connection db_;
};

}  // namespace velmora::library
