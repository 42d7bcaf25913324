#pragma once
// One prepared SQLite statement: bind parameters, step through rows, read
// columns with type checks. Owned by the caller, finalised when dropped; it
// must not outlive the Connection that prepared it.
//
//   auto stmt = connection.prepare("SELECT id, name FROM folders WHERE library_id = ?1");
//   if (!stmt) return core::fail(stmt.error());
//   if (auto bound = stmt->bind_all(library_id); !bound) return core::fail(bound.error());
//   while (true) {
//     auto row = stmt->step();
//     if (!row) return core::fail(row.error());
//     if (!*row) break;
//     auto id = stmt->text(0);   // fails on NULL or a non-text value
//   }
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sqlite {

// A parameter value chosen at run time (filters build lists of these).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

enum class ColumnType { Integer, Real, Text, Blob, Null };

// "?,?,?" with `count` placeholders, for IN lists bound one value each.
std::string placeholder_list(std::size_t count);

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

  // True when a row is ready to read, false when the statement is done.
  core::Result<bool> step();
  // Steps to the end and returns the number of rows the statement changed.
  core::Result<std::int64_t> execute();
  // Back to before the first step; bindings stay.
  core::Result<void> reset();

  int column_count() const;
  ColumnType column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == ColumnType::Null; }
  std::string_view column_name(int column) const;

  // Typed reads. The required forms fail on NULL and on a value of another
  // storage class (a real where an integer is wanted, a number where text is
  // wanted), naming the column; the optional forms read NULL as nothing.
  // Views stay valid until the next step, reset or drop.
  core::Result<std::string_view> text(int column) const;
  core::Result<std::optional<std::string_view>> optional_text(int column) const;
  core::Result<std::int64_t> integer(int column) const;
  core::Result<std::optional<std::int64_t>> optional_integer(int column) const;
  // A real or an integer column, as a double.
  core::Result<double> real(int column) const;
  core::Result<std::optional<double>> optional_real(int column) const;

  // Raw reads without checks: SQLite's own conversions (NULL gives 0 / "").
  std::int64_t raw_integer(int column) const;
  double raw_real(int column) const;
  std::string_view raw_text(int column) const;

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  core::Result<void> check_bind(int code) const;
  std::string wrong_type_text(int column, std::string_view wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace velmora::sqlite
