#pragma once
// Members of the service's answers, read strictly by JSON type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::cloud {

// Nothing when `key` is missing or null; the text when it is a string; a
// failure for any other value.
core::Result<std::optional<std::string>> optional_text_member(const core::Json& object, std::string_view key);

// The member `key` when it is a JSON integer within the signed 64-bit range;
// nothing otherwise (missing, another type, a fraction or exponent, larger).
std::optional<std::int64_t> i64_member(const core::Json& object, std::string_view key);

}  // namespace velmora::cloud
