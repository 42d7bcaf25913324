#pragma once
// The agent chat's request and answer, as the front end, the harness chat
// bridge and the harness turns exchange them. Reading is strict (duplicate,
// missing and mistyped members refused, the array form accepted); the answer
// is written with its six members in their declared order.
#include "agent/chat_record_types.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::agent {

// The request from one JSON value, or the reader's refusal text.
core::Result<AgentOpenAiChatRequest> read_agent_chat_request(const core::Json& value);
// The request as a JSON object (declared order; absent optionals as null).
core::Json write_agent_chat_request(const AgentOpenAiChatRequest& request);

// {"requestId","content","reasoning","toolCalls","finishReason","usage"}, all six always.
core::Json serialize_agent_chat_result(const AgentChatResult& result);
// The strict reader of the same object (harness workers answer with it).
core::Result<AgentChatResult> read_agent_chat_result(const core::Json& value);

}  // namespace velmora::agent
