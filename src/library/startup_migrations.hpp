#pragma once
// The `migrations` table's rows and the four start-up migrations that every
// open of `library.db` runs from the schema step: the canvas schema v2 marker
// (with canvas repairs that run on every open), the backfill of external
// asset identities, the trigram index rebuild and the recovery of inspiration
// requests refused by an old client payload. Each runs until it succeeds once;
// a "success" row is never reset.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library {

inline constexpr std::string_view kCanvasSchemaV2Migration = "canvas-schema-v2-backup";
inline constexpr std::string_view kAssetSourceIdentityMigration = "asset-source-identity-v1";
inline constexpr std::string_view kAssetFtsTrigramMigration = "asset-fts5-trigram-v1";
inline constexpr std::string_view kInspirationRecoveryMigration = "inspiration-analysis-request-schema-recovery-v1";

// Whether the migration has a "success" row; a failing query reads as false.
bool is_migration_done(const sqlite::Connection& db, std::string_view id);

// Writes the whole row (version 10, error NULL), clearing any progress columns.
core::Result<void> record_migration(const sqlite::Connection& db, std::string_view id, std::string_view name,
                                    std::string_view status, std::int64_t started_at,
                                    std::optional<std::int64_t> finished_at);

// Adds total/processed/success/failed counts and current_file when missing.
core::Result<void> ensure_migration_progress_columns(const sqlite::Connection& db);

core::Result<void> run_canvas_schema_v2_backup(const sqlite::Connection& db, const core::Clock& clock);
core::Result<void> backfill_asset_source_identity(const sqlite::Connection& db, const core::Clock& clock);
// Guarded so that one connection at a time rebuilds (see the .cpp).
core::Result<void> rebuild_asset_fts_trigram(const sqlite::Connection& db, const core::Clock& clock);
core::Result<void> recover_incompatible_inspiration_requests(const sqlite::Connection& db, const core::Clock& clock);

// Rows per batch of the trigram rebuild.
inline constexpr std::int64_t kFtsRebuildBatchRows = 500;

}  // namespace velmora::library
