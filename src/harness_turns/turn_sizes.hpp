#pragma once
// The byte limits of a turn, checked by counting a value's compact JSON
// length before it is built or written; every refusal is the one size text.
#include <cstdint>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness_turns {

inline constexpr std::uint64_t kMaxReplyBytes = 4'193'792;
inline constexpr std::uint64_t kMaxChatRequestBytes = 26'213'376;
inline constexpr std::size_t kMaxChatMessages = 200;
inline constexpr std::size_t kMaxChatTools = 100;
inline constexpr std::uint64_t kMaxWorkerFrameBytes = 16'777'216;

// The compact JSON length of `value`, or the size text past `limit`.
core::Result<std::uint64_t> measure_value_size(const core::Json& value, std::uint64_t limit);
// The reply as the worker and the front end receive it, against the reply limit.
core::Result<std::uint64_t> measure_turn_reply(const agent::AgentChatResult& reply);
// 1 to 200 messages, at most 100 tools when `cap_tools`, and the request's
// content within its byte limit.
core::Result<void> check_chat_request_size(const agent::AgentOpenAiChatRequest& request, bool cap_tools);

}  // namespace velmora::harness_turns
