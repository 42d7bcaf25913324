#pragma once
// One SQLite connection, owned by its holder and closed when dropped. A
// connection is used by one thread at a time (it is opened without SQLite's
// per-connection mutex); a caller that moves work to another thread opens its
// own connection there.
//
// Errors are SQLite's own message texts, which the front end shows as they are.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"
#include "sqlite/statement.hpp"

struct sqlite3;

namespace velmora::sqlite {

struct OpenOptions {
  bool create = true;      // create the file when it is missing
  bool read_only = false;  // otherwise read-write
  bool uri = true;         // "file:" names are understood
  // How long a statement retries a lock held by another connection.
  std::chrono::milliseconds busy_timeout{5000};
};

class Connection {
 public:
  // Fails with SQLite's text, or for a path that is not valid UTF-8 or holds NUL.
  static core::Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});
  // A private in-memory database (tests, scratch work).
  static core::Result<Connection> open_in_memory();

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements that take no parameters.
  core::Result<void> execute_script(std::string_view sql) const;
  core::Result<Statement> prepare(std::string_view sql) const;

  // Prepares, binds ?1.. to the arguments, steps to the end; the number of
  // rows changed.
  template <class... Args>
  core::Result<std::int64_t> run(std::string_view sql, const Args&... args) const {
    auto stmt = prepare(sql);
    VELMORA_TRY(stmt);
    VELMORA_TRY(stmt->bind_all(args...));
    return stmt->execute();
  }

  // The first column of the first row; fails with kNoRowsText when there is
  // none. T is std::int64_t, double, std::string or an std::optional of one
  // of them (NULL as nothing).
  template <class T, class... Args>
  core::Result<T> query_value(std::string_view sql, const Args&... args) const {
    auto stmt = prepare(sql);
    VELMORA_TRY(stmt);
    VELMORA_TRY(stmt->bind_all(args...));
    return stmt->single_row(first_column<T>);
  }

  // Like query_value, but no row gives nothing.
  template <class T, class... Args>
  core::Result<std::optional<T>> query_optional(std::string_view sql, const Args&... args) const {
    auto stmt = prepare(sql);
    VELMORA_TRY(stmt);
    VELMORA_TRY(stmt->bind_all(args...));
    return stmt->first_row(first_column<T>);
  }

  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True inside BEGIN ... COMMIT (the connection is not in autocommit mode).
  bool in_transaction() const;
  core::Result<void> set_busy_timeout(std::chrono::milliseconds timeout) const;
  // The most host parameters ("?") one statement may hold on this connection,
  // as SQLite reports it; never hard-code it.
  int max_parameters() const;
  // The text of the connection's latest error.
  std::string error_message() const;

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

 private:
  friend class StatementCache;
  explicit Connection(sqlite3* db) : db_(db) {}

  template <class T>
  static core::Result<T> first_column(const Row& row) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      return row.integer(0);
    } else if constexpr (std::is_same_v<T, double>) {
      return row.real(0);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return row.string(0);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
      return row.optional_integer(0);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      return row.optional_real(0);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return row.optional_string(0);
    } else {
      static_assert(sizeof(T) == 0, "query_value reads std::int64_t, double, std::string or optionals of them");
    }
  }

  sqlite3* db_ = nullptr;
};

}  // namespace velmora::sqlite
