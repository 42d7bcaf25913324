#pragma once
// `library.db`, the one SQLite database of the application: where it lives,
// whether it exists, and open_library_db, the only way any subsystem gets a
// connection to it. Each caller opens its own connection for one command or
// job and drops it when done; nothing is pooled or shared between threads.
//
// Every open makes sure the folder exists, takes the one-time before-v2
// backup, sets foreign keys on, write-ahead logging, synchronous NORMAL and
// the busy time-out (LibraryEnv::busy_timeout; a lock held longer fails with
// the busy text naming `library.db`). The schema step with the start-up
// migrations and repairs runs once per process for a database file (again
// when the file is replaced; see checked_databases.hpp), and on a current
// schema it only reads, so opening never waits for another writer. The
// caller always holds a connection to a current schema.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::library {

inline constexpr std::string_view kLibraryDbFileName = "library.db";
inline constexpr std::string_view kBackupDoneMarkerName = "canvas_schema_v2_backup_done.txt";
inline constexpr std::string_view kCanvasSchemaBackupsDir = "canvas_schema_backups";
inline constexpr std::string_view kLegacyItemsFileName = "davore_items.json";
inline constexpr std::string_view kLegacyFoldersFileName = "davore_folders.json";
inline constexpr std::string_view kLegacyCanvasFileName = "davore_canvas.json";

std::filesystem::path library_db_path(const LibraryEnv& env);

// True when `library.db` is a regular file; creates nothing.
bool library_db_exists(const LibraryEnv& env);
bool library_db_exists(const shell::AppHandle& app);

// A connection to a current schema, or the first failure's text.
core::Result<sqlite::Connection> open_library_db(const LibraryEnv& env);

// Whether `db`, a connection to the library of `env`, still holds the schema
// open_library_db ensured: the file is one this process checked and its
// schema has not changed since. One read and one look at the file; a write
// that needs a part of the schema runs that part's own step only when not.
core::Result<bool> is_library_schema_current(const LibraryEnv& env, const sqlite::Connection& db);

// While it lives, the connection uses SQLite's default temporary storage in
// place of the in-memory one open_library_db sets (for savepoint journals).
// COUNT(DISTINCT ...) GROUP BY builds its per-group sets about 40% slower in
// memory-only storage, so the counts that use it run inside one. Switching
// drops the connection's temporary tables: hold it only around a read that
// keeps none. Where SQLite refuses the switch (a temporary table open inside
// a transaction), nothing changes; should switching back fail, the
// connection stays on the default, which is slower for savepoints, not wrong.
class DefaultTempStore {
 public:
  explicit DefaultTempStore(const sqlite::Connection& db);
  ~DefaultTempStore();
  DefaultTempStore(const DefaultTempStore&) = delete;
  DefaultTempStore& operator=(const DefaultTempStore&) = delete;

 private:
  const sqlite::Connection& db_;
  bool switched_;
};
core::Result<sqlite::Connection> open_library_db(const shell::AppHandle& app);

}  // namespace velmora::library
