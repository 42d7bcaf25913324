#pragma once
// Moving a legacy JSON library into `library.db`: the files are copied aside,
// then the default library and canvas, every folder, every item (with its
// tags, thumbnail and full-text row) and every canvas item are written in
// batches of 100, one transaction each, with progress in the `migrations`
// row "json-to-sqlite-v1". The JSON storage mode is left only when every item
// made it and the counts check out; otherwise it is forced, so the
// application keeps running on the legacy files. The legacy files are never
// changed.
#include <cstdint>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "library/asset_records.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library::migration {

struct MigrationCounts {
  std::int64_t processed = 0;
  std::int64_t success = 0;
  std::int64_t failed = 0;
};

core::Result<MigrationStatus> run_json_to_sqlite_migration(const LibraryEnv& env);

// The body of a run on an open connection; `now` is the run's time.
core::Result<MigrationCounts> migrate_legacy_library(const sqlite::Connection& db, const JsonList& items,
                                                     const JsonList& folders, const core::Json& canvas,
                                                     const LibraryEnv& env, std::int64_t now);

// The canvas's "items" as nodes of the canvas "default", 100 per transaction.
core::Result<void> migrate_legacy_canvas_items(const sqlite::Connection& db, const core::Json& canvas,
                                               std::int64_t now);

}  // namespace velmora::library::migration
