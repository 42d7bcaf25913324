/*
 * Maps the chat records' members to JSON names through template specialisations that
 * core::decode_json and core::encode_json find by type. The functions in chat_records.cpp rest on
 * these tables, and a record nested in another, such as a tool call inside a chat result, needs a
 * table of its own here.
 */
#pragma once
// The JSON tables of the chat records, for code that decodes or encodes them
// as members of its own records (include only in .cpp files).
#include <tuple>

#include "agent/chat_record_types.hpp"
#include "core/json/record.hpp"

template <>
struct velmora::core::JsonRecord<velmora::agent::AgentOpenAiChatRequest> {
  using R = velmora::agent::AgentOpenAiChatRequest;
  static constexpr std::string_view name = "AgentOpenAiChatRequest";
  // The order also gives the positions of the array form. read_agent_chat_request repeats these
  // eight names in kKeys for short arrays, so a field added or moved here has to change there too.
  static constexpr auto fields = std::tuple{
      core::field("requestId", &R::requestId),
      core::field("messages", &R::messages),
      core::field("tools", &R::tools, core::default_if_missing),
      core::field("toolChoice", &R::toolChoice),
      core::field("model", &R::model),
      core::field("stream", &R::stream, core::default_if_missing),
      core::field("reasoningEffort", &R::reasoningEffort),
      core::field("usageContext", &R::usageContext)};
};

template <>
struct velmora::core::JsonRecord<velmora::agent::AgentToolCall> {
  using R = velmora::agent::AgentToolCall;
  static constexpr std::string_view name = "AgentToolCall";
  static constexpr auto fields =
      std::tuple{core::field("id", &R::id), core::field("name", &R::name), core::field("arguments", &R::arguments)};
};

template <>
struct velmora::core::JsonRecord<velmora::agent::AgentChatResult> {
  using R = velmora::agent::AgentChatResult;
  static constexpr std::string_view name = "AgentChatResult";
  static constexpr auto fields = std::tuple{
      core::field("requestId", &R::requestId),   core::field("content", &R::content),
      core::field("reasoning", &R::reasoning),   core::field("toolCalls", &R::toolCalls),
      core::field("finishReason", &R::finishReason), core::field("usage", &R::usage)};
};
