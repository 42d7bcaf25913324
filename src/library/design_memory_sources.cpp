/*
 * Keeps the tables that record the sources of the design memory and whether each is deleted.
 * Deleting a source flags its row and removes its records, restoring it clears the flag, and both
 * raise the revision and refuse to run outside a transaction. Neither sends an event: the notice
 * is a separate call through the environment's callback, left for the caller to make after its
 * commit.
 */
#include "library/design_memory_sources.hpp"

#include "core/result.hpp"
#include "core/text.hpp"

namespace velmora::library {

namespace {

// IF NOT EXISTS lets the script run on each call, but it does not alter a table that is already
// there: a column added here would not reach existing databases.
constexpr std::string_view kDesignMemorySchema = R"sql(
CREATE TABLE IF NOT EXISTS design_memory_switches (
  kind TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 0,
  generation INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS design_memory_sources (
  kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(kind, source_id)
);
CREATE TABLE IF NOT EXISTS design_memory_records (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  source_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  project_id TEXT,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  tags_json TEXT NOT NULL,
  evidence TEXT NOT NULL,
  attribution_json TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1,
  user_corrected INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS design_memory_scope_idx ON design_memory_records(kind, scope, project_id, updated_at);
CREATE INDEX IF NOT EXISTS design_memory_source_idx ON design_memory_records(kind, source_id);
CREATE TABLE IF NOT EXISTS design_memory_tombstones (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  source_id TEXT NOT NULL
);
)sql";

// The two kinds also stand as literals in the seed count and the seed insert below, and the count
// is compared with 2. A new kind has to be added in all of these places.
bool is_known_kind(std::string_view kind) { return kind == kDavoreImageKind || kind == kChatDesignKind; }

// The transaction rule lets the caller's own change and the mark made here commit or roll back
// together. The text for a missing transaction comes from the caller, since it differs for
// deleting and restoring.
core::Result<void> check_source_call(const sqlite::Connection& db, std::string_view kind, std::string_view source_id,
                                     std::string_view outside_transaction_text) {
  if (!is_known_kind(kind)) return core::fail("未知的设计记忆类型");
  if (!is_bounded_source_id(source_id)) return core::fail("来源标识无效");
  if (!db.in_transaction()) return core::fail(std::string(outside_transaction_text));
  return {};
}

}  // namespace

core::Result<void> ensure_design_memory_schema(const sqlite::Connection& db) {
  // The connection keeps the busy time-out it was opened with. The seed rows
  // are written only when missing: readers call this too, and an INSERT,
  // even one that ignores every row, would wait for the write lock.
  if (auto created = db.execute_script(kDesignMemorySchema); !created) return created;
  auto seeded = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM design_memory_switches WHERE kind IN ('davore-image', 'chat-design')");
  VELMORA_TRY(seeded);
  // With one switch row missing the count is 1, and the insert adds that row while leaving the
  // enabled and generation values of the other alone.
  if (*seeded == 2) return {};
  return db.execute_script(
      "INSERT OR IGNORE INTO design_memory_switches(kind) VALUES ('davore-image'), ('chat-design')");
}

bool is_bounded_source_id(std::string_view source_id) {
  // Blankness is judged on the trimmed id, but the length on the id as given, in characters and
  // not bytes: 512 Chinese characters of three UTF-8 bytes each, 1536 bytes, still pass.
  return !core::trim_unicode(source_id).empty() && core::count_scalars(source_id) <= 512;
}

core::Result<std::int64_t> delete_design_memory_source(const sqlite::Connection& db, std::string_view kind,
                                                       std::string_view source_id) {
  VELMORA_TRY(check_source_call(db, kind, source_id, "来源失效操作必须和原始来源删除处于同一事务"));
  // A source without a row starts at revision 1, already deleted; one at revision 3 goes to 4.
  // Deleting it again raises the revision once more.
  auto marked = db.run(
      "INSERT INTO design_memory_sources(kind,source_id,revision,deleted) VALUES (?1,?2,1,1) "
      "ON CONFLICT(kind,source_id) DO UPDATE SET revision=revision+1,deleted=1",
      kind, source_id);
  VELMORA_TRY(marked);
  // The source's own row stays behind as the mark that a later restore looks for.
  return db.run("DELETE FROM design_memory_records WHERE kind=?1 AND source_id=?2", kind, source_id);
}

core::Result<bool> restore_design_memory_source(const sqlite::Connection& db, std::string_view kind,
                                                std::string_view source_id) {
  sqlite::StatementCache statements(db);
  return restore_design_memory_source(statements, kind, source_id);
}

core::Result<bool> restore_design_memory_source(sqlite::StatementCache& statements, std::string_view kind,
                                                std::string_view source_id) {
  VELMORA_TRY(check_source_call(statements.connection(), kind, source_id, "来源恢复必须和原始来源恢复处于同一事务"));
  // The test for deleted=1 keeps a repeated restore from raising the revision, and gives false for
  // a live or unrecorded source. Records removed by the deletion are not brought back.
  auto restored = statements.run(
      "UPDATE design_memory_sources SET revision=revision+1,deleted=0 WHERE kind=?1 AND source_id=?2 AND deleted=1",
      kind, source_id);
  VELMORA_TRY(restored);
  return *restored > 0;
}

void notify_design_memory_source_deleted(const LibraryEnv& env, std::string_view kind) {
  if (!is_known_kind(kind)) return;
  // The span points at this local array, which outlives the call below.
  const std::string_view kinds[] = {kind};
  emit_design_memory_invalidated(env, kinds, "source-deleted");
}

void emit_design_memory_invalidated(const LibraryEnv& env, std::span<const std::string_view> kinds,
                                    std::string_view reason) {
  // An environment may come without a callback; the notice is then dropped silently.
  if (!env.emit) return;
  core::Json payload = core::Json::object();
  payload["kinds"] = core::Json::array();
  for (std::string_view kind : kinds) payload["kinds"].push_back(kind);
  payload["reason"] = reason;
  env.emit(kDesignMemoryInvalidatedEvent, std::move(payload));
}

}  // namespace velmora::library
