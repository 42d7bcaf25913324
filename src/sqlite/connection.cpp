/*
 * Owns one SQLite connection and turns SQLite's result codes into core::Result errors with
 * readable text. Opening yields a Connection that closes its handle on destruction; scripts run
 * directly on it, while prepare hands out Statement objects. Moving passes the handle on and
 * leaves null behind, so a moved-from object must not be used for queries.
 */
#include "sqlite/connection.hpp"

#include <sqlite3.h>

#include <utility>

#include "core/text.hpp"
#include "sqlite/error_text.hpp"

namespace velmora::sqlite {

core::Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  const std::string& name = path.native();
  // c_str() would end at the NUL, and SQLite would open a different, shorter path.
  if (name.find('\0') != std::string::npos) return core::fail("path contains a NUL character: " + path.string());
  if (!core::is_valid_utf8(name)) return core::fail("path is not valid Unicode: " + core::utf8_lossy(name));
  int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // Read-only wins over create, since SQLite accepts the create flag only together with
  // read-write.
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  // One thread at a time by contract, so SQLite's own mutex would only cost.
  flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. The error text is read from it
    // first, then it is closed, or it would leak; closing null does nothing.
    std::string text = error_text(db, code);
    sqlite3_close_v2(db);
    return core::fail(std::move(text));
  }
  // Wrapped before the next fallible step, so an early return closes the handle.
  Connection connection(db);
  VELMORA_TRY(connection.set_busy_timeout(options.busy_timeout));
  // Errors carry SQLite's extended codes in sqlite3_extended_errcode.
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

// Each call makes a separate, empty database that vanishes with its connection. No busy timeout is
// set here.
core::Result<Connection> Connection::open_in_memory() {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
  if (code != SQLITE_OK) {
    std::string text = error_text(db, code);
    sqlite3_close_v2(db);
    return core::fail(std::move(text));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the new one is taken over, or it would leak.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // close_v2 defers the close until every statement is finalised; an open
  // transaction is rolled back by SQLite.
  if (db_) sqlite3_close_v2(db_);
}

core::Result<void> Connection::execute_script(std::string_view sql) const {
  // sqlite3_exec wants a NUL-terminated text.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  std::string error = error_text(db_, code, message);
  // SQLite allocated the message, so SQLite must free it, and only after error_text has used it.
  sqlite3_free(message);
  return core::fail(std::move(error));
}

core::Result<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (code != SQLITE_OK) return core::fail(error_text(db_, code));
  // Text holding only blanks or comments compiles without an error but yields no statement.
  if (!stmt) return core::fail("empty SQL statement");
  return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Autocommit is off from BEGIN until COMMIT or ROLLBACK, so zero means a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// A timeout of zero or less turns waiting off, and a locked database is then reported at once.
core::Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) const {
  const int code = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  if (code != SQLITE_OK) return core::fail(error_text(db_, code));
  return {};
}

// Passing -1 reads the limit and leaves it unchanged.
int Connection::max_parameters() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }

std::string Connection::error_message() const { return error_text(db_, sqlite3_extended_errcode(db_)); }

}  // namespace velmora::sqlite
