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
// std::expected, usually a core::Result, named or the value of a call) from
// the enclosing function when it failed. `result` is evaluated once.
//   auto row = read_row(stmt);
//   VELMORA_TRY(row);
//   VELMORA_TRY(storage::create_folders(dir));
#define VELMORA_TRY(result)                                   \
  if (auto&& velmora_try_result_ = (result); !velmora_try_result_) \
  return ::std::unexpected(::std::move(velmora_try_result_.error()))
