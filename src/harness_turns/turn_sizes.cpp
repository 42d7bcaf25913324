/*
 * Refuses replies and chat requests over their limits by counting JSON bytes against a budget; the
 * reply and request checks share measure_value_size.
 */
#include "harness_turns/turn_sizes.hpp"

#include "harness/line_channel.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {

core::Result<std::uint64_t> measure_value_size(const core::Json& value, std::uint64_t limit) {
  // The count starts at 0 and holds the full length once measuring succeeds.
  harness::JsonSizeBudget budget{0, limit};
  if (auto measured = harness::measure_json_value(value, budget); !measured) return core::fail(std::string(kOversizeText));
  return budget.count;
}

core::Result<std::uint64_t> measure_turn_reply(const agent::AgentChatResult& reply) {
  return measure_value_size(agent::serialize_agent_chat_result(reply), kMaxReplyBytes);
}

core::Result<void> check_chat_request_size(const agent::AgentOpenAiChatRequest& request, bool cap_tools) {
  const std::string oversize(kOversizeText);
  if (request.messages.empty() || request.messages.size() > kMaxChatMessages) return core::fail(oversize);
  if (cap_tools && request.tools.size() > kMaxChatTools) return core::fail(oversize);
  // The five parts are measured as one array, so brackets, commas and the null of an absent part
  // count too: with no tools, model, tool choice or effort they add 20 bytes to the messages.
  core::Json content = core::Json::array();
  content.push_back(core::Json(request.messages));
  content.push_back(core::Json(request.tools));
  content.push_back(request.model ? core::Json(*request.model) : core::Json());
  content.push_back(request.toolChoice ? *request.toolChoice : core::Json());
  content.push_back(request.reasoningEffort ? core::Json(*request.reasoningEffort) : core::Json());
  if (auto measured = measure_value_size(content, kMaxChatRequestBytes); !measured) return core::fail(oversize);
  return {};
}

}  // namespace velmora::harness_turns
