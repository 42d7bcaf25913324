#pragma once
// The agent chat's request and answer, as the front end, the harness chat
// bridge and the harness turns exchange them. Reading is strict (duplicate,
// missing and mistyped members refused, the array form accepted); the answer
// is written with its six members in their declared order.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::agent {

struct AgentOpenAiChatRequest {
  std::string requestId;
  std::vector<core::Json> messages;
  std::vector<core::Json> tools;
  std::optional<core::Json> toolChoice;  // null reads as absent
  std::optional<std::string> model;
  bool stream = false;
  std::optional<std::string> reasoningEffort;
  std::optional<std::string> usageContext;
};

struct AgentToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // as the provider wrote them, normally a JSON text
};

struct AgentChatResult {
  std::string requestId;
  std::string content;
  std::string reasoning;
  std::vector<AgentToolCall> toolCalls;
  std::optional<std::string> finishReason;
  std::optional<core::Json> usage;
};

// The request from one JSON value, or the reader's refusal text.
core::Result<AgentOpenAiChatRequest> read_agent_chat_request(const core::Json& value);
// The request as a JSON object (declared order; absent optionals as null).
core::Json write_agent_chat_request(const AgentOpenAiChatRequest& request);

// {"requestId","content","reasoning","toolCalls","finishReason","usage"}, all six always.
core::Json serialize_agent_chat_result(const AgentChatResult& result);
// The strict reader of the same object (harness workers answer with it).
core::Result<AgentChatResult> read_agent_chat_result(const core::Json& value);

}  // namespace velmora::agent
