#pragma once
// The arguments of a call as a command receives them, and the JSON text of
// its answer. Kept apart from the HTTP code so the rules are plain functions.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/command_call.hpp"

namespace velmora::shell::bridge {

// An "application/json" body (any parameters ignored) becomes a JSON value,
// read strictly (a repeated key is an error) and must be an object (see
// are_call_arguments); an empty one stands for a call without arguments, an
// empty object. Its parsed form may take at most `max_json_value_bytes`:
// past that the call is refused as too large, not as bad. Any other type
// arrives as the raw bytes themselves, moved along, for the commands that
// take binary data.
struct BodyRefusal {
  bool too_large = false;  // 413 rather than 400
  std::string text;
};
bool is_json_media_type(std::string_view content_type);
// The JSON rule for a non-empty body: `counted_bytes` gets the memory
// counted for the parsed value.
std::expected<core::Json, BodyRefusal> json_arguments(std::string_view text, std::size_t max_json_value_bytes,
                                                      std::size_t* counted_bytes = nullptr);

// The bridge's own credentials stay with the bridge; every other request
// header is handed to the command. `name` is lower-case.
bool header_reaches_commands(std::string_view name);

// Compact JSON text, written as everywhere else in the program; it never
// fails, so an answer can always be delivered.
std::string json_text(const core::Json& value);

}  // namespace velmora::shell::bridge
