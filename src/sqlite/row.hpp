#pragma once
// One result row of a statement that is being read. A statement hands rows
// out only through its row functions (for_each_row, first_row, single_row,
// collect_rows), and a row is valid only inside the call it is handed to:
// the next step overwrites it, and so do the views it gave out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct sqlite3_stmt;

namespace velmora::sqlite {

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Row {
 public:
  int column_count() const;
  ColumnType column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == ColumnType::Null; }
  std::string_view column_name(int column) const;

  // Typed reads. The required forms fail on NULL and on a value of another
  // storage class (a real where an integer is wanted, a number where text is
  // wanted), naming the column; the optional forms read NULL as nothing.
  core::Result<std::string_view> text(int column) const;
  core::Result<std::optional<std::string_view>> optional_text(int column) const;
  // The same text reads as owned strings, for values kept beyond the row.
  core::Result<std::string> string(int column) const;
  core::Result<std::optional<std::string>> optional_string(int column) const;
  core::Result<std::int64_t> integer(int column) const;
  core::Result<std::optional<std::int64_t>> optional_integer(int column) const;
  // An integer column as a flag, the way the schema stores them: 0 is false.
  core::Result<bool> boolean(int column) const;
  // A real or an integer column, as a double.
  core::Result<double> real(int column) const;
  core::Result<std::optional<double>> optional_real(int column) const;
  core::Result<std::span<const std::byte>> blob(int column) const;

  // Raw reads without checks: SQLite's own conversions (NULL gives 0 / "").
  std::int64_t raw_integer(int column) const;
  double raw_real(int column) const;
  std::string_view raw_text(int column) const;

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool has_column(int column) const { return column >= 0 && column < column_count(); }
  std::string wrong_type_text(int column, std::string_view wanted) const;

  sqlite3_stmt* stmt_;
};

}  // namespace velmora::sqlite
