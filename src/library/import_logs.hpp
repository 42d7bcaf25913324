#pragma once
// Import log rows (`import_logs`, `import_errors`) of the runs that write many
// assets: the asset upsert, the JSON-to-SQLite migration, the Eagle import.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::library {

struct ImportLogStart {
  std::string_view library_id;
  std::string_view status;
  std::int64_t total_count = 0;
  std::int64_t started_at = 0;
};

// Inserts a new log row (counts 0, no finish time) and returns its id:
// `base_id` (a prefix and the run's start time), or, when another run that
// started in the same millisecond holds it, `base_id` + "-2", "-3", ... so
// that no run overwrites another's log or collides with its error ids.
core::Result<std::string> insert_import_log(const sqlite::Connection& db, std::string_view base_id,
                                            const ImportLogStart& start);
core::Result<std::string> insert_import_log(sqlite::StatementCache& statements, std::string_view base_id,
                                            const ImportLogStart& start);

// One failed item of a run: id log id + "-" + its 1-based position.
core::Result<void> insert_import_error(const sqlite::Connection& db, std::string_view log_id, std::int64_t position,
                                       const core::Json& item, std::string_view reason, std::int64_t created_at);

}  // namespace velmora::library
