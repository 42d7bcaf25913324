#pragma once
// One chat request through the harness: a fresh chat worker is told the
// request, asks for the model call, the desktop side makes that call itself
// with the request exactly as the front end sent it, hands the worker the
// result as a receipt and returns the model's answer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/harness_limits.hpp"
#include "harness/node_command.hpp"

namespace velmora::agent {
struct AgentRuntimeState;
}

namespace velmora::platform {
class DuplexChild;
}

namespace velmora::harness {

struct HarnessState;
class LineReader;
class LocalOperationTracker;

inline constexpr std::string_view kChatWorkerScript = "worker.mjs";
inline constexpr std::string_view kChatCancelledText = "Chat 请求已取消";
inline constexpr std::string_view kBadUsageContextText = "无效的 Chat 模型用量分类";
inline constexpr std::string_view kAcknowledgeMissingLine =
    "Harness acknowledgement unavailable; preserving original provider receipt";

// What the agent runtime does for the chat: checks that the request can be
// turned into a model request body, and makes the model call (the answer in
// the agent runtime's result record, `usage` included).
struct ChatModel {
  std::function<core::Result<void>(const core::Json& request)> check_request;
  std::function<core::Result<agent::AgentChatResult>(const core::Json& request)> call;
};

struct HarnessChatCall {
  std::string_view window_label;
  std::string_view conversation_id;
  const core::Json& request;
  std::optional<std::filesystem::path> runtime_dir;  // nothing when the runtime is missing
  // The worker's temporary folder, its TMPDIR and the one folder it may
  // change ("chat-temp" in the data folder's harness folder); empty: none.
  std::filesystem::path temporary_dir = {};
};

// The model reply record a worker receives: the agent runtime's own form
// (agent::serialize_agent_chat_result): requestId, content, reasoning,
// toolCalls, finishReason (or null), usage (or null).
core::Json write_provider_reply_json(const agent::AgentChatResult& answer);
// The answer for the front end: its first five members.
core::Json chat_answer_for_front_end(const agent::AgentChatResult& answer);
// Fails with "Zandel 数据超过大小限制；不会重试" when the reply and its line
// feed take more than 4,193,792 bytes.
core::Result<void> measure_provider_reply(const core::Json& reply);

// The model call of a chat, raced against its stop signal. When the stop wins
// the worker is told to cancel and the chat ends with "Chat 请求已取消": a call
// that had begun runs on to its own end first, one that had not never runs.
core::Result<agent::AgentChatResult> run_chat_model_call(platform::DuplexChild& worker, LineReader& reader,
                                             const LocalOperationTracker& stop, const ChatModel& model,
                                             const core::Json& request, std::chrono::milliseconds cancel_limit);

core::Result<core::Json> run_harness_chat(HarnessState& state, agent::AgentRuntimeState& agent, const HarnessChatCall& call,
                                          const ChatModel& model);

}  // namespace velmora::harness
