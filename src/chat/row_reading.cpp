#include "chat/row_reading.hpp"

namespace velmora::chat {

std::string ColumnReader::text(int column) {
  if (error_) return {};
  auto read = row_.text(column);
  if (!read) return keep<std::string>(core::fail(std::move(read.error())));
  return std::string(*read);
}

std::optional<std::string> ColumnReader::optional_text(int column) {
  if (error_) return {};
  auto read = row_.optional_text(column);
  if (!read) return keep<std::optional<std::string>>(core::fail(std::move(read.error())));
  return *read ? std::optional<std::string>(std::string(**read)) : std::nullopt;
}

std::int64_t ColumnReader::integer(int column) { return error_ ? 0 : keep(row_.integer(column)); }

std::optional<std::int64_t> ColumnReader::optional_integer(int column) {
  return error_ ? std::nullopt : keep(row_.optional_integer(column));
}

}  // namespace velmora::chat
