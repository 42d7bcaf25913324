/*
 * Owns a prepared statement and drives it through binding, stepping and resetting. Each bind
 * overload passes its SQLite code to check_bind, while step() turns the three possible outcomes
 * into true, false or an error; execute() and the row functions are built on it. The database
 * handle is borrowed, for error texts and the change count.
 */
#include "core/result.hpp"
#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include "sqlite/error_text.hpp"

#include <utility>

namespace velmora::sqlite {

// A count of 3 gives "?,?,?", and 0 gives an empty string.
std::string placeholder_list(std::size_t count) {
  std::string list;
  list.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised before its pointer is overwritten, or it would leak.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

core::Result<void> Statement::check_bind(int code) const {
  if (code == SQLITE_OK) return {};
  return core::fail(sqlite3_errmsg(db_));
}

core::Result<void> Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

core::Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

core::Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

core::Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the first step.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

core::Result<void> Statement::bind(int index, std::span<const std::byte> blob) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

core::Result<void> Statement::bind(int index, const Value& value) {
  return std::visit([&](const auto& v) -> core::Result<void> { return bind(index, v); }, value);
}

// With `first` 3, two values go to ?3 and ?4. The first failure stops the loop, leaving the
// earlier values bound.
core::Result<void> Statement::bind_values(std::span<const Value> values, int first) {
  int index = first;
  for (const Value& value : values) {
    if (auto bound = bind(index++, value); !bound) return bound;
  }
  return {};
}

core::Result<bool> Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return core::fail(error_text(db_, code));
}

core::Result<std::int64_t> Statement::execute() {
  while (true) {
    auto row = step();
    VELMORA_TRY(row);
    if (!*row) break;
  }
  // The count is kept per connection, so it is read at once, before another statement replaces it.
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

core::Result<void> Statement::reset() {
  // sqlite3_reset repeats the error of the last step; that one was already
  // reported, so only the reset itself matters here.
  sqlite3_reset(stmt_);
  return {};
}

}  // namespace velmora::sqlite
