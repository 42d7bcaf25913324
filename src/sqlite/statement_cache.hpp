#pragma once
// Prepared statements kept for reuse on one connection, for loops that run
// the same few statements once per item: each text is prepared on its first
// use and reset before every later one, instead of being compiled again.
// Lives no longer than its connection and, like it, serves one thread.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::sqlite {

class StatementCache {
 public:
  explicit StatementCache(const Connection& db) : db_(&db) {}
  // Takes over `other`'s statements for `db`, the connection object that now
  // holds the database handle they were prepared on (after it moved).
  StatementCache(StatementCache&& other, const Connection& db) : db_(&db), statements_(std::move(other.statements_)) {}

  const Connection& connection() const { return *db_; }

  // The statement for `sql`, ready for binding and its first step.
  core::Result<Statement*> prepared(std::string_view sql);

  // As Connection::run, on the kept statement.
  template <class... Args>
  core::Result<std::int64_t> run(std::string_view sql, const Args&... args) {
    auto stmt = bound(sql, args...);
    VELMORA_TRY(stmt);
    return (*stmt)->execute();
  }

  // As Connection::query_optional, on the kept statement, which is reset
  // afterwards so that no read stays open.
  template <class T, class... Args>
  core::Result<std::optional<T>> query_optional(std::string_view sql, const Args&... args) {
    auto stmt = bound(sql, args...);
    VELMORA_TRY(stmt);
    auto value = (*stmt)->first_row(Connection::first_column<T>);
    (void)(*stmt)->reset();
    return value;
  }

  template <class T, class... Args>
  core::Result<T> query_value(std::string_view sql, const Args&... args) {
    auto value = query_optional<T>(sql, args...);
    VELMORA_TRY(value);
    if (!*value) return core::fail(std::string(kNoRowsText));
    return std::move(**value);
  }

 private:
  template <class... Args>
  core::Result<Statement*> bound(std::string_view sql, const Args&... args) {
    auto stmt = prepared(sql);
    VELMORA_TRY(stmt);
    VELMORA_TRY((*stmt)->bind_all(args...));
    return stmt;
  }

  const Connection* db_;
  // A handful of statements per loop: a list searched in order is enough.
  // A deque, so a statement handed out stays where it is as others join.
  std::deque<std::pair<std::string, Statement>> statements_;
};

}  // namespace velmora::sqlite
