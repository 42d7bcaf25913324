#pragma once
// The schema of `library.db`: every table and index of the asset library, the
// canvas store and the chat records (the design-memory tables come from
// design_memory_sources.hpp), created when missing and upgraded in place.
// Every step is idempotent, so running it on a current database changes
// nothing; the start-up migrations run at their fixed points inside it.
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library {

inline constexpr int kLibrarySchemaVersion = 10;

// Creates and upgrades the whole schema, runs the start-up migrations and
// sets user_version. The first failing step ends it with that step's text.
core::Result<void> ensure_library_schema(const sqlite::Connection& db, const core::Clock& clock);

// Adds `column` with `definition` to `table` when the table lacks it. Table
// and column names come only from fixed lists in the code.
core::Result<void> add_column_if_missing(const sqlite::Connection& db, std::string_view table,
                                         std::string_view column, std::string_view definition);

// Whether `table` has `column`.
core::Result<bool> table_has_column(const sqlite::Connection& db, std::string_view table, std::string_view column);

// The folder object a folder row starts from when its metadata is unusable.
core::Json default_folder_object(std::string_view id, std::string_view name);

// The metadata text a node copy uses in place of NULL.
std::string_view empty_metadata_text();

}  // namespace velmora::library
