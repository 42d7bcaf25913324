/*
 * Decides which request ids the front end may supply and builds further ids and digests from them.
 * Ids for later rounds go through derived_request_id, which appends a suffix and keeps shortened
 * ids apart by a digest of the whole base.
 */
#include "harness_turns/request_ids.hpp"

#include <span>

namespace velmora::harness_turns {

inline constexpr std::size_t kMaxRequestIdLength = 128;

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

bool is_valid_turn_request_id(std::string_view id) {
  if (id.size() < 8 || id.size() > kMaxRequestIdLength) return false;
  for (const char c : id) {
    if (!is_id_character(c)) return false;
  }
  return id.find(kDerivedMarker) == std::string_view::npos;
}

core::Sha256Digest text_digest(std::string_view text) {
  return core::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string derived_request_id(std::string_view base, std::string_view suffix) {
  if (base.size() + suffix.size() <= kMaxRequestIdLength) return std::string(base) + std::string(suffix);
  // The 63 is 128 less the '~' and 64 hex digits. A 10-byte suffix leaves 53 characters of base:
  // 53 + 1 + 64 + 10 = 128.
  const std::size_t head = suffix.size() < 63 ? 63 - suffix.size() : 0;
  std::string id(base.substr(0, std::min(head, base.size())));
  id += '~';
  id += core::to_hex_lower(text_digest(base));
  id += suffix;
  return id;
}

std::string round_request_id(std::string_view turn_id, std::uint32_t round) {
  if (round <= 1) return std::string(turn_id);
  return derived_request_id(turn_id, std::string(kDerivedMarker) + std::to_string(round));
}

core::Sha256Digest turn_root_hash(std::string_view conversation_id, std::string_view request_id) {
  std::string joined(conversation_id);
  // Without the NUL, "ab" with "c" and "a" with "bc" would hash alike.
  joined.push_back('\0');
  joined += request_id;
  return text_digest(joined);
}

}  // namespace velmora::harness_turns
