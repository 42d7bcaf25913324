#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include <utility>

namespace velmora::sqlite {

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
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

core::Result<void> Statement::bind(int index, const Value& value) {
  return std::visit([&](const auto& v) -> core::Result<void> { return bind(index, v); }, value);
}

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
  return core::fail(sqlite3_errmsg(db_));
}

core::Result<std::int64_t> Statement::execute() {
  while (true) {
    auto row = step();
    if (!row) return core::fail(std::move(row.error()));
    if (!*row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

core::Result<void> Statement::reset() {
  // sqlite3_reset repeats the error of the last step; that one was already
  // reported, so only the reset itself matters here.
  sqlite3_reset(stmt_);
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? std::string_view(name) : std::string_view();
}

namespace {
std::string_view type_name(ColumnType type) {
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

std::string Statement::wrong_type_text(int column, std::string_view wanted) const {
  if (column < 0 || column >= column_count()) return "Invalid column index: " + std::to_string(column);
  return "Invalid column type " + std::string(type_name(column_type(column))) + " at index: " + std::to_string(column) +
         ", name: " + std::string(column_name(column)) + ", expected " + std::string(wanted);
}

core::Result<std::string_view> Statement::text(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != ColumnType::Text)
    return core::fail(wrong_type_text(column, "Text"));
  return raw_text(column);
}

core::Result<std::optional<std::string_view>> Statement::optional_text(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null)
    return std::optional<std::string_view>();
  auto value = text(column);
  if (!value) return core::fail(std::move(value.error()));
  return std::optional<std::string_view>(*value);
}

core::Result<std::int64_t> Statement::integer(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != ColumnType::Integer)
    return core::fail(wrong_type_text(column, "Integer"));
  return raw_integer(column);
}

core::Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null)
    return std::optional<std::int64_t>();
  auto value = integer(column);
  if (!value) return core::fail(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

core::Result<double> Statement::real(int column) const {
  if (column < 0 || column >= column_count()) return core::fail(wrong_type_text(column, "Real"));
  const ColumnType type = column_type(column);
  if (type != ColumnType::Real && type != ColumnType::Integer) return core::fail(wrong_type_text(column, "Real"));
  return raw_real(column);
}

core::Result<std::optional<double>> Statement::optional_real(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == ColumnType::Null)
    return std::optional<double>();
  auto value = real(column);
  if (!value) return core::fail(std::move(value.error()));
  return std::optional<double>(*value);
}

std::int64_t Statement::raw_integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::raw_real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::raw_text(int column) const {
  const auto* bytes = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

}  // namespace velmora::sqlite
