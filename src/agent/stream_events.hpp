#pragma once
// The `agent-openai-stream` event and the per-request accumulator: the answer
// of a wallet task is read as if it had been streamed, piece by piece.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

inline constexpr std::string_view kAgentStreamEvent = "agent-openai-stream";

struct ToolCallAccumulator {
  std::string id;
  std::string name;
  std::string arguments;
};

struct ChatResponseShape {
  std::set<std::string> topLevelFields;
  std::set<std::string> responseFields;
  std::set<std::string> eventTypes;
  std::set<std::string> messageContentTypes;
  std::set<std::string> outputItemTypes;
  std::uint64_t choicesCount = 0;
  std::uint64_t outputCount = 0;
  std::uint64_t outputContentCount = 0;
  bool hasOutputText = false;
};

struct AgentStreamAccumulator {
  std::string content;
  std::string reasoning;
  std::map<std::uint64_t, ToolCallAccumulator> toolCalls;
  std::optional<std::string> finishReason;
  std::optional<core::Json> usage;
  ChatResponseShape shape;
};

// Sends `payload` under `agent-openai-stream`; a failed emission is ignored.
void emit_agent_stream(const shell::AppHandle& app, core::Json payload);
// {"kind", "requestId", "timestamp", ...extra} with keys ascending, stamped now.
core::Json timed_stream_payload(const shell::AppHandle& app, std::string_view request_id, std::string_view kind,
                                core::Json extra = core::Json::object());
// The same object with its keys in ascending byte order (recursively for nested objects it built).
core::Json keys_ascending(const core::Json& object);

// The text of a provider's JSON value.
std::string value_text(const core::Json& value);
// The text of one message object's "content".
std::string message_content_text(const core::Json& message);

// Merges one chunk ({"delta":...} or {"message":...}) and emits its deltas.
void accumulate_tool_call_delta(const core::Json& chunk, AgentStreamAccumulator& accumulator,
                                const shell::AppHandle& app, std::string_view request_id);
// Reads one answer value of any supported shape into the accumulator.
void parse_agent_stream(const core::Json& value, AgentStreamAccumulator& accumulator, const shell::AppHandle& app,
                        std::string_view request_id);

}  // namespace velmora::agent
