#include "library/library_database.hpp"

#include "core/bytes.hpp"
#include "library/checked_databases.hpp"
#include "library/file_ops.hpp"
#include "library/library_schema.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"

namespace velmora::library {

namespace {

// Copies the database and the legacy JSON files aside once per installation,
// before this version's schema steps touch anything. The marker is written
// last, so a backup that failed part-way is taken again, whole, next time.
core::Result<void> take_before_v2_backup(const LibraryEnv& env) {
  const std::filesystem::path marker = env.file(kBackupDoneMarkerName);
  if (path_exists(marker)) return {};
  const std::filesystem::path backup_dir =
      env.file(kCanvasSchemaBackupsDir) / ("before_v2_" + std::to_string(env.now_millis()));
  if (auto made = storage::create_folders(backup_dir, env.kept); !made) return made;
  const std::filesystem::path db = library_db_path(env);
  const std::filesystem::path sources[] = {
      db,
      std::filesystem::path(db.native() + "-wal"),
      std::filesystem::path(db.native() + "-shm"),
      env.file(kLegacyCanvasFileName),
      env.file(kLegacyItemsFileName),
      env.file(kLegacyFoldersFileName),
  };
  for (const std::filesystem::path& source : sources) {
    if (!path_exists(source)) continue;
    if (auto copied = copy_file_over(source, backup_dir / source.filename()); !copied) return copied;
  }
  const std::string text = backup_dir.string();
  return storage::replace_file_durably(marker, core::byte_span(text), "marker path has no parent", env.random_source(),
                                       env.kept);
}

constexpr std::string_view kTempStoreMemory = "PRAGMA temp_store = MEMORY";

}  // namespace

DefaultTempStore::DefaultTempStore(const sqlite::Connection& db)
    : db_(db), switched_(static_cast<bool>(db.execute_script("PRAGMA temp_store = DEFAULT"))) {}

DefaultTempStore::~DefaultTempStore() {
  if (switched_) (void)db_.execute_script(kTempStoreMemory);
}

std::filesystem::path library_db_path(const LibraryEnv& env) { return env.file(kLibraryDbFileName); }

bool library_db_exists(const LibraryEnv& env) { return is_file(library_db_path(env)); }

bool library_db_exists(const shell::AppHandle& app) { return library_db_exists(library_env(app)); }

core::Result<sqlite::Connection> open_library_db(const LibraryEnv& env) {
  const std::filesystem::path path = library_db_path(env);
  VELMORA_TRY(storage::create_folders(path.parent_path(), env.kept));
  VELMORA_TRY(take_before_v2_backup(env));
  const std::optional<DatabaseFileIdentity> before = database_file_identity(path);
  sqlite::OpenOptions options;
  options.busy_timeout = env.busy_timeout;
  auto db = sqlite::Connection::open(path, options);
  if (!db) return db;
  // Savepoint journals in memory: a batch write opens a savepoint per item,
  // and a journal spilled to a temporary file grows with every item after.
  for (const std::string_view pragma : std::initializer_list<std::string_view>{
           "PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", kTempStoreMemory}) {
    VELMORA_TRY(db->execute_script(pragma));
  }
  // A file this process has checked, unchanged since, needs one read here;
  // the schema step runs when the file is new to the process or was replaced.
  if (before) {
    auto stamp = read_schema_stamp(*db);
    VELMORA_TRY(stamp);
    if (is_database_checked(*before, *stamp) && database_file_identity(path) == before) return db;
  }
  VELMORA_TRY(ensure_library_schema(*db, env.time_source()));
  auto stamp = read_schema_stamp(*db);
  VELMORA_TRY(stamp);
  if (const auto after = database_file_identity(path)) remember_database_checked(*after, *stamp);
  return db;
}

core::Result<bool> is_library_schema_current(const LibraryEnv& env, const sqlite::Connection& db) {
  const std::optional<DatabaseFileIdentity> file = database_file_identity(library_db_path(env));
  if (!file) return false;
  auto stamp = read_schema_stamp(db);
  VELMORA_TRY(stamp);
  return is_database_checked(*file, *stamp);
}

core::Result<sqlite::Connection> open_library_db(const shell::AppHandle& app) { return open_library_db(library_env(app)); }

}  // namespace velmora::library
