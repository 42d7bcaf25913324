/*
 * Each reader looks for an earlier failure before it touches the row, so after one bad column the
 * later ones give an empty string, no value, 0 or false until result() reports that first error.
 */
#include "chat/row_reading.hpp"

namespace velmora::chat {

std::string ColumnReader::text(int column) { return error_ ? std::string() : keep(row_.string(column)); }

std::optional<std::string> ColumnReader::optional_text(int column) {
  return error_ ? std::nullopt : keep(row_.optional_string(column));
}

std::int64_t ColumnReader::integer(int column) { return error_ ? 0 : keep(row_.integer(column)); }

bool ColumnReader::boolean(int column) { return error_ ? false : keep(row_.boolean(column)); }

std::optional<std::int64_t> ColumnReader::optional_integer(int column) {
  return error_ ? std::nullopt : keep(row_.optional_integer(column));
}

}  // namespace velmora::chat
