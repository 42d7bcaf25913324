#include "agent/chat_records.hpp"

#include <array>
#include <string_view>

#include "agent/chat_record_tables.hpp"

namespace velmora::agent {

core::Result<AgentOpenAiChatRequest> read_agent_chat_request(const core::Json& value) {
  // The array form may stop after `messages`: later positions take their
  // defaults, so a short array reads as the object of its present members.
  constexpr std::array<std::string_view, 8> kKeys{"requestId", "messages", "tools", "toolChoice",
                                                  "model", "stream", "reasoningEffort", "usageContext"};
  if (value.is_array() && value.size() >= 2 && value.size() < kKeys.size()) {
    core::Json object = core::Json::object();
    for (std::size_t i = 0; i < value.size(); ++i) object[std::string(kKeys[i])] = value[i];
    return core::decode_json<AgentOpenAiChatRequest>(object);
  }
  return core::decode_json<AgentOpenAiChatRequest>(value);
}

core::Json write_agent_chat_request(const AgentOpenAiChatRequest& request) { return core::encode_json(request); }

core::Json serialize_agent_chat_result(const AgentChatResult& result) { return core::encode_json(result); }

core::Result<AgentChatResult> read_agent_chat_result(const core::Json& value) {
  return core::decode_json<AgentChatResult>(value);
}

}  // namespace velmora::agent
