/*
 * Writes the log row of an import run and the rows of its failed items. A run inserts its log
 * first, because the id returned may carry a suffix and the error rows are built on that final id,
 * not on the requested one.
 */
#include "library/import_logs.hpp"

#include "core/result.hpp"
#include "library/item_fields.hpp"

namespace velmora::library {

// The statement cache lives for this one call; a caller that already has one uses the other
// overload.
core::Result<std::string> insert_import_log(const sqlite::Connection& db, std::string_view base_id,
                                            const ImportLogStart& start) {
  sqlite::StatementCache statements(db);
  return insert_import_log(statements, base_id, start);
}

core::Result<std::string> insert_import_log(sqlite::StatementCache& statements, std::string_view base_id,
                                            const ImportLogStart& start) {
  for (std::int64_t attempt = 1;; ++attempt) {
    std::string id(base_id);
    if (attempt > 1) id += "-" + std::to_string(attempt);
    auto inserted = statements.run(
        "INSERT OR IGNORE INTO import_logs (id, library_id, status, total_count, success_count, skipped_count, "
        "failed_count, started_at, finished_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 0, ?5, NULL)",
        id, start.library_id, start.status, start.total_count, start.started_at);
    VELMORA_TRY(inserted);
    // An ignored insert reports zero rows, and the next suffix is tried: with "run-5" taken, the
    // second attempt stores "run-5-2". A database error leaves the loop through the check above.
    if (*inserted > 0) return id;
  }
}

core::Result<void> insert_import_error(const sqlite::Connection& db, std::string_view log_id, std::int64_t position,
                                       const core::Json& item, std::string_view reason, std::int64_t created_at) {
  // An item without a string path is still logged, with an empty path.
  const std::string path(string_field(item, "path").value_or(""));
  auto inserted = db.run(
      "INSERT INTO import_errors (id, import_log_id, file_path, reason, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      std::string(log_id) + "-" + std::to_string(position), log_id, path, reason, created_at);
  VELMORA_TRY(inserted);
  return {};
}

}  // namespace velmora::library
