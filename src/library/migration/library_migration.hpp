#pragma once
// The four migration commands' work: bringing a library up to date (pending
// repairs, then the JSON-to-SQLite migration or the late reconciliation when
// needed), migrating unconditionally, reporting, and rolling back to the JSON
// mode. Every step is safe to repeat: done work is marked in `migrations`.
#include "core/result.hpp"
#include "library/asset_records.hpp"
#include "library/library_env.hpp"
#include "library/migration/embedded_sources.hpp"

namespace velmora::library::migration {

core::Result<MigrationStatus> ensure_sqlite_asset_library(const LibraryEnv& env, const DataUrlStore& store);
core::Result<MigrationStatus> migrate_json_to_sqlite(const LibraryEnv& env);
core::Result<MigrationStatus> get_migration_status(const LibraryEnv& env);
core::Result<MigrationStatus> rollback_to_json_mode(const LibraryEnv& env);

}  // namespace velmora::library::migration
