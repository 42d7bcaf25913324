#pragma once
// The full-text index `asset_fts`: one trigram-tokenised row per asset, made
// from the asset's columns, its tag names and chosen keys of its item JSON.
// The same projection serves the full rebuild and the refresh of one asset.
//
// An index row carries its asset's rowid as its own rowid, so that the row of
// one asset is found and removed directly; `asset_id` is an unindexed column,
// and looking it up would scan the whole index on every write.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::library {

// CREATE VIRTUAL TABLE IF NOT EXISTS asset_fts ...
std::string_view asset_fts_create_sql();

// "INSERT INTO asset_fts (...) SELECT <projection> FROM assets WHERE " +
// `where`; the condition may name parameters and the columns of `assets`.
std::string asset_fts_insert_sql(std::string_view where);

// Removes the index row of the asset with this id (live or deleted).
core::Result<void> delete_asset_fts_rows(const sqlite::Connection& db, std::string_view asset_id);

// Replaces the asset's row of the index with one computed from its current
// `assets` row; an id without a row leaves the index without one.
core::Result<void> refresh_asset_fts_row(const sqlite::Connection& db, std::string_view asset_id);
// The same on statements kept for a loop over many assets. The row is
// computed once and written only when it differs from the one stored.
core::Result<void> refresh_asset_fts_row(sqlite::StatementCache& statements, std::string_view asset_id);

// The assets whose index rows a batch of writes has made stale, refreshed
// together after the batch: each once, however often it was written. Keeping
// the index out of the per-item savepoints matters because the full-text
// table flushes its pending terms at every savepoint.
class PendingAssetIndex {
 public:
  void add(std::string_view asset_id);
  // Refreshes every asset added (written in the order first added, computed
  // a hundred to a statement, compared only where a row may be stored) and
  // forgets them.
  core::Result<void> write(sqlite::StatementCache& statements);

 private:
  std::vector<std::string> ids_;
  std::unordered_set<std::string> seen_;
};

}  // namespace velmora::library
