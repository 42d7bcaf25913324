/*
 * Decides whether a body counts as JSON, parses it into call arguments under a memory limit, and
 * sorts failures into too large or bad.
 */
#include "shell/bridge/call_payload.hpp"

#include "core/bytes.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace velmora::shell::bridge {
namespace {

// "application/json; charset=utf-8" -> "application/json"
std::string_view media_type(std::string_view content_type) {
  // Without a ';', find gives npos and the whole text is kept.
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && content_type.back() == ' ') content_type.remove_suffix(1);
  while (!content_type.empty() && content_type.front() == ' ') content_type.remove_prefix(1);
  return content_type;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  // As every call from our own pages sends it.
  if (content_type == "application/json") return true;
  // Reached by spellings such as "Application/JSON; charset=utf-8", which the exact comparison
  // misses.
  return core::equals_ignore_ascii_case(media_type(content_type), "application/json");
}

std::expected<core::Json, BodyRefusal> json_arguments(std::string_view text, std::size_t max_json_value_bytes,
                                                      std::size_t* counted_bytes) {
  auto value = core::parse_json_within(text, max_json_value_bytes, counted_bytes);
  // Valid JSON can still be refused here, for example a bare number; the parsed value is not
  // handed on, so it is released first.
  if (value && !are_call_arguments(*value)) {
    core::release_json(*value);
    return std::unexpected(BodyRefusal{false, std::string(kArgumentsNotObjectText)});
  }
  if (value) return std::move(*value);
  // parse_call_arguments tries again with a larger allowance only when this flag is true; a syntax
  // error ends its loop at once.
  if (value.error().over_memory_limit) {
    return std::unexpected(BodyRefusal{true, "JSON body too large once parsed: " + value.error().message});
  }
  // The parser's message says what went wrong and where.
  return std::unexpected(BodyRefusal{false, "invalid JSON arguments: " + value.error().message});
}

// The comparison is exact, so a name not yet in lower case would pass as an ordinary header.
bool header_reaches_commands(std::string_view name) { return name != "cookie" && name != "velmora-token"; }

std::string json_text(const core::Json& value) { return core::write_json(value); }

}  // namespace velmora::shell::bridge
