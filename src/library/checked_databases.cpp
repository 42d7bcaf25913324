/*
 * Keeps a process-wide map, guarded by a mutex, from the identity of a database file to the schema
 * stamp recorded for it. One function reads the identity from a path and another the stamp from an
 * open connection; a lookup succeeds only when both agree with the record.
 */
#include "library/checked_databases.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <tuple>

namespace velmora::library {

namespace {

// Compares the same four fields as the identity's own equality, so two files share a map entry
// exactly when they are equal.
struct IdentityOrder {
  bool operator()(const DatabaseFileIdentity& a, const DatabaseFileIdentity& b) const {
    return std::tie(a.device, a.inode, a.born_seconds, a.born_nanoseconds) <
           std::tie(b.device, b.inode, b.born_seconds, b.born_nanoseconds);
  }
};

struct CheckedDatabases {
  std::mutex mutex;
  std::map<DatabaseFileIdentity, SchemaStamp, IdentityOrder> files;
};

CheckedDatabases& checked_databases() {
  // Built on first use; the language makes that first construction safe between threads, and the
  // mutex guards the map afterwards.
  static CheckedDatabases registry;
  return registry;
}

}  // namespace

std::optional<DatabaseFileIdentity> database_file_identity(const std::filesystem::path& path) {
  struct statx info {};
  // Flags of 0 follow symbolic links, so a link and its target give the same identity.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_TYPE | STATX_BTIME, &info) != 0) return std::nullopt;
  if (!S_ISREG(info.stx_mode)) return std::nullopt;
  DatabaseFileIdentity identity;
  // Major 8 and minor 1 give 0x800000001. The cast must come before the shift, since a 32-bit
  // value cannot be shifted by 32.
  identity.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  identity.inode = info.stx_ino;
  // Without a birth time both fields stay 0, and device and inode alone tell files apart.
  if (info.stx_mask & STATX_BTIME) {
    identity.born_seconds = info.stx_btime.tv_sec;
    identity.born_nanoseconds = info.stx_btime.tv_nsec;
  }
  return identity;
}

core::Result<SchemaStamp> read_schema_stamp(const sqlite::Connection& db) {
  auto stmt = db.prepare("SELECT schema_version, user_version FROM pragma_schema_version, pragma_user_version");
  VELMORA_TRY(stmt);
  return stmt->single_row([](const sqlite::Row& row) -> core::Result<SchemaStamp> {
    auto schema_version = row.integer(0);
    VELMORA_TRY(schema_version);
    auto user_version = row.integer(1);
    VELMORA_TRY(user_version);
    return SchemaStamp{*schema_version, *user_version};
  });
}

bool is_database_checked(const DatabaseFileIdentity& file, const SchemaStamp& stamp) {
  CheckedDatabases& registry = checked_databases();
  std::lock_guard lock(registry.mutex);
  auto found = registry.files.find(file);
  return found != registry.files.end() && found->second == stamp;
}

void remember_database_checked(const DatabaseFileIdentity& file, const SchemaStamp& stamp) {
  CheckedDatabases& registry = checked_databases();
  std::lock_guard lock(registry.mutex);
  // Replaces an older stamp of the same file; a plain insert would keep the old one, and the file
  // would go on counting as unchecked.
  registry.files.insert_or_assign(file, stamp);
}

void forget_checked_databases() {
  CheckedDatabases& registry = checked_databases();
  std::lock_guard lock(registry.mutex);
  registry.files.clear();
}

}  // namespace velmora::library
