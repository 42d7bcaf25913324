/*
 * Decides which files count as connection descriptors and which of their contents are accepted.
 * The name test needs no file access; the parser then checks protocol, URL, token and id, and
 * yields the whole object or nothing, without saying which rule failed.
 */
#include "rhino/beta_connections.hpp"

#include <algorithm>
#include <charconv>

#include "core/json/parse.hpp"
#include "rhino/json_fields.hpp"

namespace velmora::rhino {

namespace {

// http://127.0.0.1:<port> with an optional "/" and nothing more; port 80
// counts as no port.
bool is_loopback_descriptor_url(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return false;
  url.remove_prefix(kPrefix.size());
  if (url.ends_with('/')) url.remove_suffix(1);
  // At most five digits keep the number at 99999 or below, so from_chars cannot overflow and its
  // error needs no check. The range test below still refuses 65536.
  if (url.empty() || url.size() > 5 || !std::all_of(url.begin(), url.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned port = 0;
  std::from_chars(url.data(), url.data() + url.size(), port);
  // The number is compared, not its spelling, so "00080" is refused like "80".
  return port >= 1 && port <= 65535 && port != 80;
}

const std::string* descriptor_text(const core::Json& object, std::string_view key) {
  const auto* value = core::json_find(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

bool is_descriptor_file_name(std::string_view name) {
  if (name == "connection.json") return true;
  // The prefix has 11 characters and the suffix 5, so "connection-.json" with 16 is the shortest
  // name accepted here.
  return name.size() >= 16 && name.starts_with("connection-") && name.ends_with(".json");
}

std::optional<core::Json> parse_beta_descriptor(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* protocol = core::json_find(*value, "protocol");
  if (!protocol || !protocol->is_number_integer() || protocol->get<std::int64_t>() != 1) return std::nullopt;
  const auto* url = descriptor_text(*value, "url");
  const auto* token = descriptor_text(*value, "token");
  const auto* id = descriptor_text(*value, "instanceId");
  if (!url || !is_loopback_descriptor_url(*url) || !token || !is_lower_hex(*token, 64) || !id ||
      !is_lower_hex(*id, 32)) {
    return std::nullopt;
  }
  // The pointers above refer into this value, so the move must come after their last use.
  return std::move(*value);
}

}  // namespace velmora::rhino
