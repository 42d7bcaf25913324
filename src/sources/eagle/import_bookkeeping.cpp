/*
 * Keeps the record of an Eagle import in the library database: a log row per import, the assets of
 * each batch, and a row for each item that failed. An import normally runs start, then batches,
 * then finish, joined by the import id, though a batch creates the log row itself when there is
 * none. The duplicate lookup serves both its own command and every batch. Each entry point first
 * passes the same gate and opens its own connection; only a batch runs in an explicit transaction.
 */
#include "sources/eagle/import_bookkeeping.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "core/text.hpp"
#include "library/asset_item_writes.hpp"
#include "library/design_memory_sources.hpp"
#include "library/item_fields.hpp"
#include "library/library_database.hpp"
#include "library/storage_mode.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::sources::eagle {
namespace {

constexpr std::string_view kImportIdRequiredText = "Eagle import id is required";
constexpr std::array<std::string_view, 4> kFinalStatuses = {"success", "partial_failed", "failed", "cancelled"};

// library.db present and the JSON mode not forced, else `refusal`; then a
// connection of this call's own.
core::Result<sqlite::Connection> open_gated(const library::LibraryEnv& env, std::string_view refusal) {
  // The gate is tested before opening, so a refused call never gets as far as the database. The
  // caller supplies the refusal text because imports and lookups word it differently.
  if (!library::library_db_exists(env) || library::is_json_mode_forced(env)) return core::fail(std::string(refusal));
  return library::open_library_db(env);
}

core::Result<std::string> required_id(std::string_view id) {
  const std::string_view trimmed = core::trim_unicode(id);
  // An id of nothing but white space counts as missing. Otherwise the trimmed form is returned,
  // and that is what callers store.
  if (trimmed.empty()) return core::fail(std::string(kImportIdRequiredText));
  return std::string(trimmed);
}

// The first key of `keys` present in the item decides: its string, else empty.
std::string identity_field(const core::Json& item, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const core::Json* value = core::json_find(item, key)) {
      // A present key ends the search even when its value is not a string: {"externalId": 7,
      // "eagleId": "K1"} gives an empty id, not "K1".
      return value->is_string() ? value->get<std::string>() : std::string();
    }
  }
  return {};
}

std::string eagle_id(const core::Json& item) { return identity_field(item, {"externalId", "eagleId"}); }
std::string source_path(const core::Json& item) {
  return identity_field(item, {"externalPath", "eagleSourcePath", "path"});
}
std::string error_path(const core::Json& item) { return identity_field(item, {"externalPath", "path"}); }

std::string placeholders(std::size_t count) {
  std::string list;
  // A count of 3 gives "?,?,?". SQLite numbers bare question marks from 1 in order of appearance,
  // which the binding in query_in_chunks relies on.
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

// Runs `sql_for(placeholder list)` once per chunk of at most kLookupChunk
// values, binding the chunk `times` times over.
template <class OnRow>
core::Result<void> query_in_chunks(const sqlite::Connection& db, const std::set<std::string>& values, int times,
                                   std::string (*sql_for)(const std::string&), OnRow on_row) {
  const std::vector<std::string> all(values.begin(), values.end());
  // Chunks keep the number of bound parameters per statement limited. With no values the loop does
  // not run, so no statement with an empty IN list is ever prepared.
  for (std::size_t start = 0; start < all.size(); start += kLookupChunk) {
    const std::size_t count = std::min(kLookupChunk, all.size() - start);
    auto statement = db.prepare(sql_for(placeholders(count)));
    VELMORA_TRY(statement);
    int index = 1;
    // The index runs on across rounds. For a chunk {a, b} and two rounds, parameters 1 to 4
    // receive a, b, a, b, matching a query that contains the list twice. A wrong count for `times`
    // would misalign the two.
    for (int round = 0; round < times; ++round) {
      for (std::size_t i = 0; i < count; ++i) {
        if (auto bound = statement->bind(index++, all[start + i]); !bound) return bound;
      }
    }
    if (auto read = statement->for_each_row(on_row); !read) return read;
  }
  return {};
}

std::string id_query(const std::string& list) {
  return "SELECT external_id FROM assets WHERE deleted_at IS NULL AND external_provider = 'eagle' AND external_id IN (" +
         list + ")";
}

std::string path_query(const std::string& list) {
  // The list appears twice, once per column, so this query needs two binding rounds. NOCASE makes
  // the match ignore the case of ASCII letters.
  return "SELECT external_path, file_path FROM assets WHERE deleted_at IS NULL AND (external_path COLLATE NOCASE IN (" +
         list + ") OR file_path COLLATE NOCASE IN (" + list + "))";
}

core::Result<EagleDuplicateMatches> lookup_eagle_duplicates(const sqlite::Connection& db,
                                                            const std::vector<EagleSourceIdentity>& identities) {
  std::set<std::string> ids;
  std::set<std::string> paths;
  for (const auto& identity : identities) {
    // Blank ids and paths are left out, otherwise items without an identity would match assets
    // whose column is empty. The sets also remove repeats before anything is bound.
    if (const auto id = core::trim_unicode(identity.external_id); !id.empty()) ids.emplace(id);
    if (const auto path = core::trim_unicode(identity.external_path); !path.empty()) paths.emplace(path);
  }
  std::set<std::string> found_ids;
  std::set<std::string> found_paths;
  auto by_id = query_in_chunks(db, ids, 1, id_query, [&](const sqlite::Row& row) -> core::Result<void> {
    auto id = row.optional_string(0);
    VELMORA_TRY(id);
    if (*id) found_ids.insert(std::move(**id));
    return {};
  });
  if (!by_id) return std::unexpected(by_id.error());
  auto by_path = query_in_chunks(db, paths, 2, path_query, [&](const sqlite::Row& row) -> core::Result<void> {
    for (int column = 0; column < 2; ++column) {
      auto value = row.optional_string(column);
      VELMORA_TRY(value);
      // Both columns of a matching row are collected, whichever of them matched, so the result can
      // hold a path that was not asked for. Paths come back in lower case, and a caller must lower
      // its own before comparing.
      if (*value && !core::trim_unicode(**value).empty()) found_paths.insert(library::unicode_lower(**value));
    }
    return {};
  });
  if (!by_path) return std::unexpected(by_path.error());
  return EagleDuplicateMatches{{found_ids.begin(), found_ids.end()}, {found_paths.begin(), found_paths.end()}};
}

core::Result<EagleImportCounters> read_import_log_counters(const sqlite::Connection& db, std::string_view import_id) {
  auto statement =
      db.prepare("SELECT processed_count, success_count, skipped_count, failed_count FROM import_logs WHERE id = ?1");
  VELMORA_TRY(statement);
  if (auto bound = statement->bind(1, import_id); !bound) return std::unexpected(bound.error());
  return statement->single_row([](const sqlite::Row& row) -> core::Result<EagleImportCounters> {
    EagleImportCounters counters;
    // Pairs each column position of the SELECT with its counter, so the two orders must change
    // together. success_count is the one that fills `imported`.
    for (auto [column, target] : {std::pair{0, &counters.processed}, std::pair{1, &counters.imported},
                                  std::pair{2, &counters.skipped}, std::pair{3, &counters.failed}}) {
      auto value = row.integer(column);
      VELMORA_TRY(value);
      *target = *value;
    }
    return counters;
  });
}

core::Result<void> insert_error_row(const sqlite::Connection& db, const std::string& id, const std::string& import_id,
                                    const std::string& file_path, const std::string& reason, std::int64_t at) {
  auto inserted = db.run(
      "INSERT INTO import_errors (id, import_log_id, file_path, reason, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", id,
      import_id, file_path, reason, at);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// The batch inside its transaction; any error here rolls all of it back.
core::Result<EagleImportCounters> write_batch(const sqlite::Connection& db, const std::string& import_id,
                                              const EagleImportBatchRequest& request, std::int64_t now,
                                              bool& revived) {
  // OR IGNORE leaves an existing log row and its counters untouched, so later batches add to it.
  // Only a batch whose import has no row yet creates one.
  auto logged = db.run(
      "INSERT OR IGNORE INTO import_logs (id, library_id, status, total_count, processed_count, success_count, "
      "skipped_count, failed_count, started_at, finished_at) VALUES (?1, ?2, 'running', ?3, 0, 0, 0, 0, ?4, NULL)",
      import_id, "default", request.total_count, now);
  if (!logged) return std::unexpected(logged.error());

  std::vector<EagleSourceIdentity> identities;
  identities.reserve(request.assets.size());
  for (const auto& item : request.assets) identities.push_back({eagle_id(item), source_path(item)});
  // The whole batch is looked up at once, before any item is written, instead of once per item.
  auto known = lookup_eagle_duplicates(db, identities);
  VELMORA_TRY(known);
  std::unordered_set<std::string> known_ids(known->external_ids.begin(), known->external_ids.end());
  std::unordered_set<std::string> known_paths(known->external_paths.begin(), known->external_paths.end());

  std::int64_t imported = 0, skipped = 0, failed = 0;
  for (const auto& item : request.assets) {
    const std::string id(core::trim_unicode(eagle_id(item)));
    // Lowered because the looked-up paths are in lower case; ids are compared with their case
    // kept.
    const std::string path = library::unicode_lower(core::trim_unicode(source_path(item)));
    // A match on either id or path is enough to skip. An item with neither is never skipped here
    // and goes on to the upsert.
    if ((!id.empty() && known_ids.contains(id)) || (!path.empty() && known_paths.contains(path))) {
      ++skipped;
      continue;
    }
    auto upserted = library::upsert_asset_row(db, item, now);
    if (upserted) {
      revived = revived || *upserted;
      // Adding the written identity catches repeats inside the batch: of two new items with id
      // "K1", the first is imported and the second skipped. A failed item is not added, so a later
      // one with the same identity is still tried.
      if (!id.empty()) known_ids.insert(id);
      if (!path.empty()) known_paths.insert(path);
      ++imported;
      continue;
    }
    // A failed upsert costs only this item: it is counted, recorded, and the loop goes on. If the
    // record itself cannot be written, the whole batch fails.
    ++failed;
    // `failed` was raised just before, so with processed_count 50 the first failing item of import
    // "a" gets "a-error-51" and the second "a-error-52".
    const std::string error_id = import_id + "-error-" + std::to_string(request.processed_count + failed);
    if (auto row = insert_error_row(db, error_id, import_id, error_path(item), upserted.error(), now); !row) {
      return std::unexpected(row.error());
    }
  }
  for (std::size_t i = 0; i < request.failures.size(); ++i) {
    // Failures reported by the caller join the same counter as failed upserts. Their ids use
    // another word and the position in the list, for example "a-failure-50-0", so they cannot
    // equal the ids above.
    ++failed;
    const auto& reported = request.failures[i];
    const std::string error_id =
        import_id + "-failure-" + std::to_string(request.processed_count) + "-" + std::to_string(i);
    if (auto row = insert_error_row(db, error_id, import_id, reported.file_path, reported.reason, now); !row) {
      return std::unexpected(row.error());
    }
  }
  // The counters are treated in two ways. processed_count is a running position, and MAX keeps it
  // from going back: a stored 100 stays when a batch reports 50. The other three are this batch's
  // own numbers and are added, so 40 successes and 7 more give 47. A null total keeps the stored
  // one.
  auto updated = db.run(
      "UPDATE import_logs SET total_count = COALESCE(?2, total_count), processed_count = MAX(processed_count, ?3), "
      "success_count = success_count + ?4, skipped_count = skipped_count + ?5, failed_count = failed_count + ?6 "
      "WHERE id = ?1",
      import_id, request.total_count, request.processed_count, imported, skipped, failed);
  if (!updated) return std::unexpected(updated.error());
  // Read after the update on the same connection, so the result covers the import so far rather
  // than this batch alone.
  return read_import_log_counters(db, import_id);
}

}  // namespace

core::Result<void> start_eagle_import(const library::LibraryEnv& env, const EagleImportStartRequest& request) {
  auto db = open_gated(env, kImportNeedsSqliteText);
  VELMORA_TRY(db);
  auto id = required_id(request.import_id);
  VELMORA_TRY(id);
  // OR REPLACE makes starting again with a used id a fresh start: the counters return to 0, the
  // status to 'running' and the finish time to NULL.
  auto written = db->run(
      "INSERT OR REPLACE INTO import_logs (id, library_id, status, total_count, processed_count, success_count, "
      "skipped_count, failed_count, started_at, finished_at) VALUES (?1, ?2, 'running', ?3, 0, 0, 0, 0, ?4, NULL)",
      *id, "default", request.total_count, env.now_millis());
  if (!written) return std::unexpected(written.error());
  return {};
}

core::Result<EagleImportCounters> import_eagle_assets_batch(const library::LibraryEnv& env,
                                                            const EagleImportBatchRequest& request) {
  auto db = open_gated(env, kImportNeedsSqliteText);
  VELMORA_TRY(db);
  auto id = required_id(request.import_id);
  VELMORA_TRY(id);
  // Runs before the transaction begins, so a batch that is rolled back does not undo the schema
  // work.
  if (auto schema = library::ensure_design_memory_schema(*db); !schema) return std::unexpected(schema.error());
  auto transaction = sqlite::Transaction::begin(*db);
  VELMORA_TRY(transaction);
  bool revived = false;
  auto counters = write_batch(*db, *id, request, env.now_millis(), revived);
  // Returning here skips the commit. The transaction is declared after the connection and so
  // destroyed before it, while the connection is still open.
  VELMORA_TRY(counters);  // the transaction's guard rolls back
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  // Sent only after the commit, so a batch that was rolled back announces nothing. One notice
  // covers the batch, however many upserts returned true.
  if (revived) library::notify_design_memory_source_deleted(env, "davore-image");
  return counters;
}

core::Result<EagleDuplicateMatches> find_eagle_duplicates(const library::LibraryEnv& env,
                                                          const std::vector<EagleSourceIdentity>& identities) {
  auto db = open_gated(env, kLookupNeedsSqliteText);
  VELMORA_TRY(db);
  return lookup_eagle_duplicates(*db, identities);
}

core::Result<void> finish_eagle_import(const library::LibraryEnv& env, const EagleImportFinishRequest& request) {
  auto db = open_gated(env, kImportNeedsSqliteText);
  VELMORA_TRY(db);
  // Any status outside the four final ones, "running" included, is stored as "failed", so a
  // finished import cannot be left looking active.
  const bool final_status = std::ranges::find(kFinalStatuses, request.status) != kFinalStatuses.end();
  // As in a batch, a null total keeps the stored one and the processed count never goes down. The
  // success, skipped and failed counts stay as the batches left them.
  auto written = db->run(
      "UPDATE import_logs SET status = ?2, total_count = COALESCE(?3, total_count), processed_count = "
      "MAX(processed_count, ?4), finished_at = ?5 WHERE id = ?1",
      request.import_id, final_status ? request.status : std::string("failed"), request.total_count,
      request.processed_count, env.now_millis());
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace velmora::sources::eagle
