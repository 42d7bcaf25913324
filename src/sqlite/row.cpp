/*
 * Reads columns of the statement's current row in two layers. The checked reads test the index and
 * storage class first, then fetch through the raw reads or, for blobs, from SQLite directly; a
 * mismatch becomes an error text naming the column. The optional and owning forms are built on the
 * required ones, so they share the same checks and messages. Nothing is cached here: text and blob
 * views point into memory that SQLite holds for the row.
 */
#include "core/result.hpp"
#include "sqlite/row.hpp"

#include <sqlite3.h>

namespace velmora::sqlite {

namespace {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

}  // namespace

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// Reports the storage class of the value in this row, not the column's declared type, so it can
// differ from row to row. It has to be asked before a raw read, because a converting read leaves
// SQLite's answer undefined.
ColumnType Row::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string_view Row::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? std::string_view(name) : std::string_view();
}

std::string Row::wrong_type_text(int column, std::string_view wanted) const {
  // The index is checked before the type and name are looked up, since those lookups need an
  // existing column.
  if (!has_column(column)) return "Invalid column index: " + std::to_string(column);
  return "Invalid column type " + std::string(column_type_name(column_type(column))) +
         " at index: " + std::to_string(column) + ", name: " + std::string(column_name(column)) + ", expected " +
         std::string(wanted);
}

core::Result<std::string_view> Row::text(int column) const {
  if (!has_column(column) || column_type(column) != ColumnType::Text)
    return core::fail(wrong_type_text(column, "Text"));
  return raw_text(column);
}

// Only a NULL in an existing column reads as nothing. A bad index skips that branch and fails
// inside text(), so a mistyped column number is not mistaken for a missing value.
core::Result<std::optional<std::string_view>> Row::optional_text(int column) const {
  if (has_column(column) && is_null(column)) return std::optional<std::string_view>();
  auto value = text(column);
  VELMORA_TRY(value);
  return std::optional<std::string_view>(*value);
}

core::Result<std::string> Row::string(int column) const {
  auto value = text(column);
  VELMORA_TRY(value);
  return std::string(*value);
}

// The outer result carries the failure and the inner optional the NULL, hence the double
// dereference to reach the text.
core::Result<std::optional<std::string>> Row::optional_string(int column) const {
  auto value = optional_text(column);
  VELMORA_TRY(value);
  return *value ? std::optional<std::string>(std::string(**value)) : std::nullopt;
}

core::Result<std::int64_t> Row::integer(int column) const {
  if (!has_column(column) || column_type(column) != ColumnType::Integer)
    return core::fail(wrong_type_text(column, "Integer"));
  return raw_integer(column);
}

core::Result<std::optional<std::int64_t>> Row::optional_integer(int column) const {
  if (has_column(column) && is_null(column)) return std::optional<std::int64_t>();
  auto value = integer(column);
  VELMORA_TRY(value);
  return std::optional<std::int64_t>(*value);
}

// Any nonzero integer is true, so 2 and -1 count as set; NULL fails as it does in integer().
core::Result<bool> Row::boolean(int column) const {
  auto value = integer(column);
  VELMORA_TRY(value);
  return *value != 0;
}

// Integers are accepted because SQLite may hold a whole number as one: a stored 3 reads as 3.0.
// Text such as "3.5" still fails instead of being converted.
core::Result<double> Row::real(int column) const {
  if (!has_column(column)) return core::fail(wrong_type_text(column, "Real"));
  const ColumnType type = column_type(column);
  if (type != ColumnType::Real && type != ColumnType::Integer) return core::fail(wrong_type_text(column, "Real"));
  return raw_real(column);
}

core::Result<std::optional<double>> Row::optional_real(int column) const {
  if (has_column(column) && is_null(column)) return std::optional<double>();
  auto value = real(column);
  VELMORA_TRY(value);
  return std::optional<double>(*value);
}

core::Result<std::span<const std::byte>> Row::blob(int column) const {
  if (!has_column(column) || column_type(column) != ColumnType::Blob)
    return core::fail(wrong_type_text(column, "Blob"));
  // An empty blob has no bytes and no pointer; the size is asked after the
  // pointer, as SQLite's documentation wants.
  const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!bytes) return std::span<const std::byte>();
  return std::span<const std::byte>(bytes, static_cast<std::size_t>(size));
}

std::int64_t Row::raw_integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Row::raw_real(int column) const { return sqlite3_column_double(stmt_, column); }

// The pointer is fetched before the size, because sqlite3_column_text may convert the value and
// the byte count must describe the converted text. The explicit size keeps any embedded NUL
// characters.
std::string_view Row::raw_text(int column) const {
  const auto* bytes = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

}  // namespace velmora::sqlite
