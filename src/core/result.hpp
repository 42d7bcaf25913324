#pragma once
#include <expected>
#include <string>

namespace velmora::core {
// The outcome of anything that can fail with a text the front end shows.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }
}  // namespace velmora::core

// The one way a failure is passed on: returns the error of `result` (a
// std::expected, usually a core::Result) from the enclosing function when it
// failed.
//   auto row = read_row(stmt);
//   VELMORA_TRY(row);
#define VELMORA_TRY(result) \
  if (!(result)) return ::std::unexpected(::std::move((result).error()))
