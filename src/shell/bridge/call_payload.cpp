#include "shell/bridge/call_payload.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace velmora::shell::bridge {
namespace {

// "application/json; charset=utf-8" -> "application/json"
std::string_view media_type(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && content_type.back() == ' ') content_type.remove_suffix(1);
  while (!content_type.empty() && content_type.front() == ' ') content_type.remove_prefix(1);
  return content_type;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  return core::equals_ignore_ascii_case(media_type(content_type), "application/json");
}

core::Result<Payload> payload_from_body(std::string_view content_type, std::string body) {
  if (!is_json_media_type(content_type)) {
    return Payload{RawBody(body.begin(), body.end())};
  }
  if (body.empty()) return Payload{core::Json::object()};
  auto value = core::parse_json(body);
  // The parser's message says what went wrong and where.
  if (!value) return core::fail("invalid JSON arguments: " + value.error());
  return Payload{std::move(*value)};
}

bool header_reaches_commands(std::string_view name) { return name != "cookie" && name != "velmora-token"; }

std::string json_text(const core::Json& value) { return core::write_json(value); }

}  // namespace velmora::shell::bridge
