#pragma once
// The agent chat as other subsystems call it: one request in, one answer out,
// with `agent-openai-stream` events on the way. The request always runs as a
// cloud wallet task (submitted, journalled, polled, re-emitted as deltas).
#include <atomic>

#include "agent/agent_runtime_state.hpp"
#include "agent/cancellation.hpp"
#include "agent/chat_records.hpp"
#include "agent/request_size.hpp"
#include "agent/usage_context.hpp"
#include "agent/vision_image.hpp"
#include "agent/wallet_account.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

// Blocks until the request ends (run it on a task or blocking worker).
core::Result<AgentChatResult> run_agent_chat(const shell::AppHandle& app, AgentOpenAiChatRequest request,
                                             AgentRuntimeState& state);
// The same procedure; sets `started` to true when it begins.
core::Result<AgentChatResult> run_agent_chat_for_harness(const shell::AppHandle& app, AgentOpenAiChatRequest request,
                                                         AgentRuntimeState& state, std::atomic<bool>& started);

}  // namespace velmora::agent
