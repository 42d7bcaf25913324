#pragma once
// Reading outside JSON records by key: each key of the record read once, a
// missing required key, an unknown key or a wrong type refused with a text
// naming the key. (The strict parser already refuses a repeated key.)
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

// Fails unless `value` is an object whose keys are all in `allowed` and
// which holds every key of `required`.
core::Result<void> check_record_keys(const core::Json& value, std::string_view record,
                                     std::initializer_list<std::string_view> required,
                                     std::initializer_list<std::string_view> optional = {});

// Exactly `length` characters, each 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t length);
// Exactly `length` hexadecimal digits in either letter case.
bool is_hex_text(std::string_view text, std::size_t length);

// The ids of an object list (each entry an object with a string `id`),
// ASCII letters lower-cased; none when the value is not such a list, is
// empty, or names one id twice.
std::optional<std::set<std::string>> object_id_set(const core::Json& objects);

core::Result<std::string> text_field(const core::Json& object, std::string_view key, std::string_view record);
core::Result<std::uint64_t> unsigned_field(const core::Json& object, std::string_view key, std::string_view record,
                                           std::uint64_t max = UINT64_MAX);

}  // namespace velmora::rhino
