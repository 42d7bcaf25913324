#pragma once
// The database files whose schema this process has brought up to date. The
// schema step, the start-up migrations and the canvas repairs run once per
// process for a file; later opens only confirm that the file is still the one
// that was checked and that its schema has not changed since. A file that was
// replaced (another inode, or a schema another program or an older backup
// brought in) is checked again.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library {

// Which file a path names: device, inode and, where the file system keeps
// it, the birth time (an inode number can be reused once a file is deleted).
struct DatabaseFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t born_seconds = 0;
  std::uint32_t born_nanoseconds = 0;
  bool operator==(const DatabaseFileIdentity&) const = default;
};

// What the schema looked like when it was last checked: SQLite's schema
// cookie (it moves with every schema change) and `user_version`.
struct SchemaStamp {
  std::int64_t schema_version = 0;
  std::int64_t user_version = 0;
  bool operator==(const SchemaStamp&) const = default;
};

// Nothing when the path names no file (or cannot be read).
std::optional<DatabaseFileIdentity> database_file_identity(const std::filesystem::path& path);

// Reads the stamp on `db` with one read statement; takes no write lock.
core::Result<SchemaStamp> read_schema_stamp(const sqlite::Connection& db);

// Whether `file` was checked with this stamp in this process.
bool is_database_checked(const DatabaseFileIdentity& file, const SchemaStamp& stamp);
void remember_database_checked(const DatabaseFileIdentity& file, const SchemaStamp& stamp);

// Forgets every file, so that the next open of each runs the start-up work
// again, as the next start of the program would. For tests that change a
// database behind the program's back.
void forget_checked_databases();

}  // namespace velmora::library
