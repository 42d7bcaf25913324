/*
 * Brings a library database of any age up to the current tables, columns and indexes, then runs
 * the data repairs that rely on them. ensure_library_schema drives it all: it creates what is
 * absent, adds columns that older tables lack, and only then builds the indexes naming those
 * columns. It opens no transaction of its own, so after a failure a later run goes over the same
 * steps again, and each step here first checks for, or tolerates, work already done. The version
 * number is written last.
 */
#include "library/library_schema.hpp"

#include <span>

#include "core/result.hpp"
#include "library/design_memory_sources.hpp"
#include "library/library_env.hpp"
#include "library/startup_migrations.hpp"

namespace velmora::library {

namespace {

// Every table but the full-text index, in creation order, then the indexes
// whose columns every version of the tables has had.
constexpr std::string_view kMainSchema = R"sql(
CREATE TABLE IF NOT EXISTS libraries (
  id TEXT PRIMARY KEY,
  name TEXT,
  path TEXT,
  created_at INTEGER,
  updated_at INTEGER
);
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  library_id TEXT,
  folder_id TEXT,
  file_path TEXT,
  file_name TEXT,
  file_ext TEXT,
  file_type TEXT,
  file_size INTEGER,
  width INTEGER,
  height INTEGER,
  duration REAL,
  hash TEXT,
  quick_hash TEXT,
  source_url TEXT,
  note TEXT,
  rating INTEGER,
  created_at INTEGER,
  updated_at INTEGER,
  imported_at INTEGER,
  modified_at INTEGER,
  deleted_at INTEGER,
  davore_visible INTEGER NOT NULL DEFAULT 1,
  external_provider TEXT,
  external_id TEXT,
  external_path TEXT,
  source_available INTEGER NOT NULL DEFAULT 1,
  metadata_json TEXT
);
CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  library_id TEXT,
  parent_id TEXT,
  name TEXT,
  sort_order INTEGER,
  created_at INTEGER,
  updated_at INTEGER,
  deleted_at INTEGER,
  metadata_json TEXT
);
CREATE TABLE IF NOT EXISTS tags (
  id TEXT PRIMARY KEY,
  library_id TEXT,
  name TEXT,
  color TEXT,
  created_at INTEGER,
  updated_at INTEGER
);
CREATE TABLE IF NOT EXISTS asset_tags (
  asset_id TEXT,
  tag_id TEXT,
  PRIMARY KEY (asset_id, tag_id)
);
CREATE TABLE IF NOT EXISTS thumbnails (
  id TEXT PRIMARY KEY,
  asset_id TEXT,
  size INTEGER,
  path TEXT,
  width INTEGER,
  height INTEGER,
  format TEXT,
  file_size INTEGER,
  created_at INTEGER,
  source_modified_at INTEGER
);
CREATE TABLE IF NOT EXISTS canvases (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  library_id TEXT,
  name TEXT,
  description TEXT,
  thumbnail_path TEXT,
  sort_order INTEGER,
  is_active INTEGER,
  is_snapshot INTEGER,
  source_canvas_id TEXT,
  created_at INTEGER,
  updated_at INTEGER,
  last_opened_at INTEGER,
  deleted_at INTEGER
);
CREATE TABLE IF NOT EXISTS canvas_nodes (
  id TEXT PRIMARY KEY,
  canvas_id TEXT,
  asset_id TEXT,
  x REAL,
  y REAL,
  width REAL,
  height REAL,
  rotation REAL,
  z_index INTEGER,
  created_at INTEGER,
  updated_at INTEGER,
  deleted_at INTEGER,
  metadata_json TEXT
);
CREATE TABLE IF NOT EXISTS import_logs (
  id TEXT PRIMARY KEY,
  library_id TEXT,
  status TEXT,
  total_count INTEGER,
  success_count INTEGER,
  skipped_count INTEGER,
  failed_count INTEGER,
  started_at INTEGER,
  finished_at INTEGER,
  processed_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS import_errors (
  id TEXT PRIMARY KEY,
  import_log_id TEXT,
  file_path TEXT,
  reason TEXT,
  created_at INTEGER
);
CREATE TABLE IF NOT EXISTS chat_conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  model TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS chat_messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  metadata_json TEXT
);
CREATE TABLE IF NOT EXISTS chat_attachments (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  path TEXT NOT NULL,
  thumbnail_path TEXT,
  mime_type TEXT,
  metadata_json TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_tool_calls (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
  tool_name TEXT NOT NULL,
  arguments_json TEXT NOT NULL DEFAULT '{}',
  result_json TEXT,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE TABLE IF NOT EXISTS chat_summaries (
  conversation_id TEXT PRIMARY KEY REFERENCES chat_conversations(id) ON DELETE CASCADE,
  summary TEXT NOT NULL,
  through_message_id TEXT,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS migrations (
  id TEXT PRIMARY KEY,
  version INTEGER,
  name TEXT,
  status TEXT,
  started_at INTEGER,
  finished_at INTEGER,
  error TEXT
);
CREATE INDEX IF NOT EXISTS idx_assets_library_id ON assets(library_id);
CREATE INDEX IF NOT EXISTS idx_assets_folder_id ON assets(folder_id);
CREATE INDEX IF NOT EXISTS idx_assets_file_type ON assets(file_type);
CREATE INDEX IF NOT EXISTS idx_assets_hash ON assets(hash);
CREATE INDEX IF NOT EXISTS idx_assets_quick_hash ON assets(quick_hash);
CREATE INDEX IF NOT EXISTS idx_assets_created_at ON assets(created_at);
CREATE INDEX IF NOT EXISTS idx_assets_updated_at ON assets(updated_at);
CREATE INDEX IF NOT EXISTS idx_assets_imported_at ON assets(imported_at);
CREATE INDEX IF NOT EXISTS idx_assets_file_name ON assets(file_name);
CREATE INDEX IF NOT EXISTS idx_assets_file_size ON assets(file_size);
CREATE INDEX IF NOT EXISTS idx_assets_deleted_at ON assets(deleted_at);
CREATE INDEX IF NOT EXISTS idx_assets_library_deleted_created ON assets(library_id, deleted_at, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_assets_library_folder_deleted_created ON assets(library_id, folder_id, deleted_at, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_assets_library_type_deleted_created ON assets(library_id, file_type, deleted_at, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_assets_library_rating_deleted_created ON assets(library_id, rating, deleted_at, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_assets_file_path ON assets(file_path);
CREATE INDEX IF NOT EXISTS idx_assets_library_type_analysis ON assets(
  library_id,
  file_type,
  deleted_at,
  COALESCE(json_array_length(json_extract(metadata_json, '$.inspirationProfile.aiTags')), 0),
  COALESCE(json_extract(metadata_json, '$.inspirationAnalysisFailure.attempts'), -1),
  updated_at,
  id
);
CREATE INDEX IF NOT EXISTS idx_asset_tags_asset_id ON asset_tags(asset_id);
CREATE INDEX IF NOT EXISTS idx_asset_tags_tag_id ON asset_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_thumbnails_asset_id ON thumbnails(asset_id);
CREATE INDEX IF NOT EXISTS idx_thumbnails_size ON thumbnails(size);
CREATE INDEX IF NOT EXISTS idx_thumbnails_source_modified_at ON thumbnails(source_modified_at);
CREATE INDEX IF NOT EXISTS idx_folders_library_id ON folders(library_id);
CREATE INDEX IF NOT EXISTS idx_folders_parent_id ON folders(parent_id);
CREATE INDEX IF NOT EXISTS idx_tags_library_id ON tags(library_id);
CREATE INDEX IF NOT EXISTS idx_tags_name ON tags(name);
CREATE INDEX IF NOT EXISTS idx_chat_conversations_updated_at ON chat_conversations(archived, updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_chat_conversations_title ON chat_conversations(title);
CREATE INDEX IF NOT EXISTS idx_chat_messages_conversation_created ON chat_messages(conversation_id, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_chat_attachments_message_id ON chat_attachments(message_id, created_at ASC);
CREATE INDEX IF NOT EXISTS idx_chat_tool_calls_message_id ON chat_tool_calls(message_id, created_at ASC);
CREATE INDEX IF NOT EXISTS idx_chat_tool_calls_status ON chat_tool_calls(status, created_at DESC);
)sql";

// Older databases may lack node columns, so these come after the upgrade.
constexpr std::string_view kCanvasIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_canvas_id ON canvas_nodes(canvas_id);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_asset_id ON canvas_nodes(asset_id);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_x ON canvas_nodes(x);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_y ON canvas_nodes(y);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_xy ON canvas_nodes(x, y);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_canvas_xy ON canvas_nodes(canvas_id, x, y);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_canvas_width ON canvas_nodes(canvas_id, width);
CREATE INDEX IF NOT EXISTS idx_canvas_nodes_deleted_at ON canvas_nodes(deleted_at);
CREATE INDEX IF NOT EXISTS idx_canvases_project_id ON canvases(project_id);
CREATE INDEX IF NOT EXISTS idx_canvases_library_id ON canvases(library_id);
CREATE INDEX IF NOT EXISTS idx_canvases_is_active ON canvases(is_active);
CREATE INDEX IF NOT EXISTS idx_canvases_deleted_at ON canvases(deleted_at);
CREATE INDEX IF NOT EXISTS idx_canvases_sort_order ON canvases(sort_order);
CREATE INDEX IF NOT EXISTS idx_canvases_updated_at ON canvases(updated_at);
CREATE INDEX IF NOT EXISTS idx_canvases_scope_deleted_sort ON canvases(project_id, library_id, deleted_at, sort_order, created_at);
CREATE INDEX IF NOT EXISTS idx_canvases_scope_deleted_opened ON canvases(project_id, library_id, deleted_at, last_opened_at, updated_at);
)sql";

// The first two repeat indexes of kMainSchema and do nothing when those exist. The one on
// `deleted_at` is the reason for a separate script: a folders table from before that column gets
// it only after kMainSchema has run.
constexpr std::string_view kFolderIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_folders_library_id ON folders(library_id);
CREATE INDEX IF NOT EXISTS idx_folders_parent_id ON folders(parent_id);
CREATE INDEX IF NOT EXISTS idx_folders_deleted_at ON folders(deleted_at);
)sql";

// Kept out of kMainSchema because `davore_visible` and the `external_` columns may come only from
// kAssetColumns. The paths are indexed twice because SQLite uses an index for a comparison only
// when the collations agree: the plain index serves exact matches, the NOCASE one serves matches
// that ignore ASCII case.
constexpr std::string_view kAssetUpgradeIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_assets_library_davore_deleted_created ON assets(library_id, davore_visible, deleted_at, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_assets_file_path ON assets(file_path);
CREATE INDEX IF NOT EXISTS idx_assets_file_path_nocase ON assets(file_path COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_external_path ON assets(external_path);
CREATE INDEX IF NOT EXISTS idx_assets_external_path_nocase ON assets(external_path COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_external_identity ON assets(external_provider, external_id);
)sql";

// One column that an older table may lack. The parts are spliced into an ALTER TABLE statement as
// they stand, without quoting, so table and column must be plain identifiers.
struct ColumnUpgrade {
  std::string_view table;
  std::string_view column;
  // The type and any constraints, within what SQLite lets ADD COLUMN take: no PRIMARY KEY or
  // UNIQUE, and NOT NULL only together with a default that is not null.
  std::string_view definition;
};

// Covers the whole table, `id` included. An `id` added here is plain TEXT, because ADD COLUMN
// cannot make a primary key, and it is NULL in the rows already present; ensure_library_schema
// fills those in afterwards. Keep the list in step with canvas_nodes in kMainSchema, or old and
// new databases end up with different columns.
constexpr ColumnUpgrade kCanvasNodeColumns[] = {
    {"canvas_nodes", "id", "TEXT"},           {"canvas_nodes", "canvas_id", "TEXT"},
    {"canvas_nodes", "asset_id", "TEXT"},     {"canvas_nodes", "x", "REAL"},
    {"canvas_nodes", "y", "REAL"},            {"canvas_nodes", "width", "REAL"},
    {"canvas_nodes", "height", "REAL"},       {"canvas_nodes", "rotation", "REAL"},
    {"canvas_nodes", "z_index", "INTEGER"},   {"canvas_nodes", "created_at", "INTEGER"},
    {"canvas_nodes", "updated_at", "INTEGER"}, {"canvas_nodes", "deleted_at", "INTEGER"},
    {"canvas_nodes", "metadata_json", "TEXT"},
};

// Existing rows read the default as soon as the column is added, so older assets count as visible
// with their source available, and older import logs show 0 processed. An entry names its own
// table, which is why one for import_logs can sit among those for assets.
constexpr ColumnUpgrade kAssetColumns[] = {
    {"assets", "davore_visible", "INTEGER NOT NULL DEFAULT 1"},
    {"assets", "external_provider", "TEXT"},
    {"assets", "external_id", "TEXT"},
    {"assets", "external_path", "TEXT"},
    {"assets", "source_available", "INTEGER NOT NULL DEFAULT 1"},
    {"import_logs", "processed_count", "INTEGER NOT NULL DEFAULT 0"},
};

// Stops at the first failure. Columns added before it do no harm to a rerun, which finds them
// present and skips them.
core::Result<void> add_columns(const sqlite::Connection& db, std::span<const ColumnUpgrade> columns) {
  for (const ColumnUpgrade& upgrade : columns) {
    if (auto added = add_column_if_missing(db, upgrade.table, upgrade.column, upgrade.definition); !added)
      return added;
  }
  return {};
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. Going byte by
// byte does not break UTF-8, since no byte of a multi-byte character equals the quote.
std::string quoted_sql_text(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

// Counts matching rows in SQLite's own column listing. A table that does not exist lists no
// columns, so the answer is false and not an error. The name is compared with case, so pass it as
// the schema spells it.
core::Result<bool> table_has_column(const sqlite::Connection& db, std::string_view table, std::string_view column) {
  auto count = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM pragma_table_info(" + quoted_sql_text(table) + ") WHERE name = ?1", column);
  VELMORA_TRY(count);
  return *count > 0;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, hence the
// look first. The table itself must exist: for an absent one the look says false and the ALTER
// then fails.
core::Result<void> add_column_if_missing(const sqlite::Connection& db, std::string_view table,
                                         std::string_view column, std::string_view definition) {
  auto present = table_has_column(db, table, column);
  VELMORA_TRY(present);
  if (*present) return {};
  // Names and types cannot be bound as parameters, so the statement is put together as text, for
  // example ALTER TABLE folders ADD COLUMN deleted_at INTEGER.
  return db.execute_script("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                           std::string(definition));
}

// Sets only these three fields. With no "sortOrder" such a folder sorts after those that have one
// in folder_value_order, and with no "libraryId" it reads as belonging to "default", unless the
// caller adds them.
core::Json default_folder_object(std::string_view id, std::string_view name) {
  core::Json folder = core::Json::object();
  folder["color"] = "#10b981";
  folder["id"] = id;
  folder["name"] = name;
  return folder;
}

// An empty JSON object as stored text. The view points at a string literal, so it stays valid for
// the life of the process.
std::string_view empty_metadata_text() { return "{}"; }

// The order of the steps is part of the contract: a column has to exist before an index or query
// names it. The first failure is returned at once and leaves the version number unwritten.
core::Result<void> ensure_library_schema(const sqlite::Connection& db, const core::Clock& clock) {
  // On a new file this creates the tables with all their columns, and the column steps below find
  // nothing to add. A table that already exists is left exactly as it is, however old, which is
  // why those steps are needed.
  if (auto created = db.execute_script(kMainSchema); !created) return created;
  const std::int64_t now = unix_millis(clock);
  // Each write below first asks whether it has anything to do, so that on a
  // current database the whole step only reads and never takes the write lock.
  auto has_library = db.query_value<std::int64_t>("SELECT EXISTS(SELECT 1 FROM libraries WHERE id = ?1)", "default");
  VELMORA_TRY(has_library);
  if (*has_library == 0) {
    // OR IGNORE covers another connection adding the same row between the check and this insert:
    // the insert then does nothing instead of failing on the primary key. A default library
    // already there keeps its name and times.
    auto library = db.run(
        "INSERT OR IGNORE INTO libraries (id, name, path, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        "default", "Default Library", "", now, now);
    VELMORA_TRY(library);
  }
  // Must precede the id query and kCanvasIndexes, which would fail on a table lacking the columns
  // they name.
  if (auto upgraded = add_columns(db, kCanvasNodeColumns); !upgraded) return upgraded;
  if (auto repaired = run_canvas_schema_v2_backup(db, clock); !repaired) return repaired;
  // NULL needs its own test, because TRIM of NULL is NULL and comparing that with '' is not true.
  // Such rows can exist even under the primary key, as SQLite accepts NULL, more than once, in a
  // TEXT key.
  auto blank_node_ids =
      db.query_value<std::int64_t>("SELECT EXISTS(SELECT 1 FROM canvas_nodes WHERE id IS NULL OR TRIM(id) = '')");
  VELMORA_TRY(blank_node_ids);
  if (*blank_node_ids != 0) {
    // The rowid differs for each row of the table, so one statement gives the blank rows distinct
    // ids: the row with rowid 7 becomes canvas-node-7.
    auto node_ids = db.run("UPDATE canvas_nodes SET id = 'canvas-node-' || rowid WHERE id IS NULL OR TRIM(id) = ''");
    VELMORA_TRY(node_ids);
  }
  if (auto indexed = db.execute_script(kCanvasIndexes); !indexed) return indexed;
  // Has to come before kFolderIndexes, whose index on `deleted_at` cannot be created without the
  // column.
  if (auto added = add_column_if_missing(db, "folders", "deleted_at", "INTEGER"); !added) return added;
  if (auto indexed = db.execute_script(kFolderIndexes); !indexed) return indexed;
  // No index in these scripts names this column, so the step only has to follow kMainSchema, which
  // creates the table.
  if (auto added = add_column_if_missing(db, "chat_messages", "metadata_json", "TEXT"); !added) return added;
  // Goes before kAssetUpgradeIndexes for the same reason as the folder column, and before the
  // asset steps after it, which then work on a table of the current shape.
  if (auto upgraded = add_columns(db, kAssetColumns); !upgraded) return upgraded;
  if (auto indexed = db.execute_script(kAssetUpgradeIndexes); !indexed) return indexed;
  if (auto backfilled = backfill_asset_source_identity(db, clock); !backfilled) return backfilled;
  if (auto rebuilt = rebuild_asset_fts_trigram(db, clock); !rebuilt) return rebuilt;
  if (auto recovered = recover_incompatible_inspiration_requests(db, clock); !recovered) return recovered;
  // The design memory keeps its records in this file too.
  if (auto memory = ensure_design_memory_schema(db); !memory) return memory;
  // An integer SQLite keeps in the database header, 0 in a new file. It records that the steps
  // above succeeded; this function does not use it to choose which of them to run.
  auto version = db.query_value<std::int64_t>("PRAGMA user_version");
  VELMORA_TRY(version);
  if (*version == kLibrarySchemaVersion) return {};
  return db.execute_script("PRAGMA user_version = " + std::to_string(kLibrarySchemaVersion));
}

}  // namespace velmora::library
