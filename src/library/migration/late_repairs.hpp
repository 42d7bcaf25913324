#pragma once
// Two one-time repairs of a library that already lives in `library.db`:
//   - the late reconciliation brings legacy items and folders that never
//     reached the database in without duplicates, recorded as the migration
//     "json-to-sqlite-v2-reconcile";
//   - the visibility repair hides from the davore's list the assets that
//     exist only as references on a canvas (and stale short-id text and file
//     assets), and shows every asset the legacy item list still names.
#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library::migration {

core::Result<void> reconcile_late_json_assets(const LibraryEnv& env);

// In one transaction; the number of rows the two hiding updates matched.
// `items_file_time` is the legacy item file's modification time, when known.
core::Result<std::int64_t> repair_canvas_only_visibility(const sqlite::Connection& db, const JsonList& items,
                                                         std::optional<std::int64_t> items_file_time);

}  // namespace velmora::library::migration
