#pragma once
// Request ids of turns and the ids a turn derives from them for its later
// rounds, sub-agents and team members. Every derived id carries ".zandel-r",
// which no id from the front end may contain, so the two never meet.
#include <string>
#include <string_view>

#include "core/sha.hpp"

namespace velmora::harness_turns {

inline constexpr std::string_view kDerivedMarker = ".zandel-r";

// An ASCII letter, digit, '-', '.', ':' or '_': the characters of request
// ids and tool names.
bool is_id_character(char c);

// 8 to 128 ASCII letters, digits, '-', '.', ':' or '_', without ".zandel-r".
bool is_valid_turn_request_id(std::string_view id);

// base + suffix when both fit in 128 characters; otherwise the head of base,
// "~", SHA-256(base) in hex and the suffix, exactly 128 characters.
std::string derived_request_id(std::string_view base, std::string_view suffix);
// The id of the given round (round 1 keeps the turn's own id).
std::string round_request_id(std::string_view turn_id, std::uint32_t round);

core::Sha256Digest text_digest(std::string_view text);
// SHA-256 over the conversation id, one NUL byte and the request id.
core::Sha256Digest turn_root_hash(std::string_view conversation_id, std::string_view request_id);

}  // namespace velmora::harness_turns
