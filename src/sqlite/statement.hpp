#pragma once
// One prepared SQLite statement: bind parameters, then read the result rows
// through the row functions. Owned by the caller, finalised when dropped; it
// must not outlive the Connection that prepared it.
//
//   auto stmt = connection.prepare("SELECT id, name FROM folders WHERE library_id = ?1");
//   VELMORA_TRY(stmt);
//   if (auto bound = stmt->bind_all(library_id); !bound) return core::fail(bound.error());
//   return stmt->for_each_row([&](const sqlite::Row& row) -> core::Result<void> {
//     auto id = row.text(0);  // fails on NULL or a non-text value
//     ...
//   });
//
// Stepping happens only inside execute and the row functions, so a failed step
// always reaches the caller, as SQLite's own message text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "sqlite/row.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sqlite {

// A parameter value chosen at run time (filters build lists of these).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// "?,?,?" with `count` placeholders, for IN lists bound one value each.
std::string placeholder_list(std::size_t count);

// What single_row (and Connection::query_value) fail with when there is no row.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// The T of the core::Result<T> a row reader returns.
template <class Reader>
using RowValue = typename std::invoke_result_t<Reader&, const Row&>::value_type;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL ("?1"). Text is copied by SQLite.
  core::Result<void> bind(int index, std::nullptr_t);
  core::Result<void> bind(int index, std::int64_t value);
  core::Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  core::Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  core::Result<void> bind(int index, double value);
  core::Result<void> bind(int index, std::string_view value);
  core::Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  core::Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  core::Result<void> bind(int index, std::span<const std::byte> blob);
  core::Result<void> bind(int index, const Value& value);
  template <class T>
  core::Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  core::Result<void> bind_all(const Args&... args) {
    int index = 0;
    core::Result<void> result;
    (void)((result = bind(++index, args), result.has_value()) && ...);
    return result;
  }
  // Binds the values to the parameters from `first` on.
  core::Result<void> bind_values(std::span<const Value> values, int first = 1);

  // Steps to the end and returns the number of rows the statement changed.
  core::Result<std::int64_t> execute();
  // Back to before the first step; bindings stay.
  core::Result<void> reset();

  // The row functions step from where the statement stands. A failed step
  // ends the read with SQLite's text; so does the first failure of the
  // caller's function, with that function's text.

  // Calls fn(row) for each row in order. fn returns void, core::Result<void>,
  // or core::Result<bool> whose false ends the read there (successfully,
  // without stepping again).
  template <class F>
  [[nodiscard]] core::Result<void> for_each_row(F&& fn);

  // Steps once: reader(row) for the first row (reader returns a
  // core::Result<T>), or nothing when there is no row.
  template <class Reader>
  [[nodiscard]] core::Result<std::optional<RowValue<Reader>>> first_row(Reader&& reader);

  // Like first_row, but no row fails with kNoRowsText.
  template <class Reader>
  [[nodiscard]] core::Result<RowValue<Reader>> single_row(Reader&& reader);

  // reader(row) for every row, in order; the first failure ends the read
  // with its text and no rows.
  template <class Reader>
  [[nodiscard]] core::Result<std::vector<RowValue<Reader>>> collect_rows(Reader&& reader);

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  core::Result<void> check_bind(int code) const;
  // True when a row is ready to read, false when the statement is done.
  core::Result<bool> step();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

template <class F>
core::Result<void> Statement::for_each_row(F&& fn) {
  using Returned = std::invoke_result_t<F&, const Row&>;
  static_assert(std::is_void_v<Returned> || std::is_same_v<Returned, core::Result<void>> ||
                    std::is_same_v<Returned, core::Result<bool>>,
                "a row function returns void, core::Result<void> or core::Result<bool>");
  while (true) {
    auto more = step();
    VELMORA_TRY(more);
    if (!*more) return {};
    const Row row(stmt_);
    if constexpr (std::is_void_v<Returned>) {
      fn(row);
    } else if constexpr (std::is_same_v<Returned, core::Result<void>>) {
      if (auto done = fn(row); !done) return done;
    } else {
      auto go_on = fn(row);
      VELMORA_TRY(go_on);
      if (!*go_on) return {};
    }
  }
}

template <class Reader>
core::Result<std::optional<RowValue<Reader>>> Statement::first_row(Reader&& reader) {
  using T = RowValue<Reader>;
  auto more = step();
  VELMORA_TRY(more);
  if (!*more) return std::optional<T>();
  auto value = reader(Row(stmt_));
  VELMORA_TRY(value);
  return std::optional<T>(std::move(*value));
}

template <class Reader>
core::Result<RowValue<Reader>> Statement::single_row(Reader&& reader) {
  auto value = first_row(reader);
  VELMORA_TRY(value);
  if (!*value) return core::fail(std::string(kNoRowsText));
  return std::move(**value);
}

template <class Reader>
core::Result<std::vector<RowValue<Reader>>> Statement::collect_rows(Reader&& reader) {
  std::vector<RowValue<Reader>> rows;
  auto read = for_each_row([&](const Row& row) -> core::Result<void> {
    auto value = reader(row);
    VELMORA_TRY(value);
    rows.push_back(std::move(*value));
    return {};
  });
  VELMORA_TRY(read);
  return rows;
}

}  // namespace velmora::sqlite
