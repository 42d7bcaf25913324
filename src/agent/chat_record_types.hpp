#pragma once
// The members of the agent chat's request and answer, plain data with no
// reading or writing: the strict readers (chat_records.hpp) and the JSON
// tables (chat_record_tables.hpp) both stand on them.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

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

}  // namespace velmora::agent
