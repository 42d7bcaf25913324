#pragma once
// Reads the columns of one result row by position and keeps the first
// failure (a NULL or wrongly typed column, with the read's error text),
// so a mapper reads every column in a row and checks once at the end:
//
//   ColumnReader read(row);
//   Record record{read.text(0), read.optional_text(1), read.integer(2)};
//   return read.result(std::move(record));
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "sqlite/row.hpp"

namespace velmora::chat {

class ColumnReader {
 public:
  explicit ColumnReader(const sqlite::Row& row) : row_(row) {}

  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  std::int64_t integer(int column);
  bool boolean(int column);
  std::optional<std::int64_t> optional_integer(int column);

  // `value`, or the first failure met while reading it.
  template <class T>
  core::Result<T> result(T value) {
    if (error_) return core::fail(std::move(*error_));
    return value;
  }

 private:
  template <class T>
  T keep(core::Result<T> read) {
    if (read) return std::move(*read);
    if (!error_) error_ = std::move(read.error());
    return T{};
  }

  const sqlite::Row& row_;
  std::optional<std::string> error_;
};

}  // namespace velmora::chat
