#pragma once
#include <expected>
#include <string>

namespace velmora::core {
// The outcome of anything that can fail with a text the front end shows.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }
}  // namespace velmora::core
