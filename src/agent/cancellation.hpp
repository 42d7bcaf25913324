#pragma once
// Cancelling an agent request by its id: the id is remembered as cancelled,
// a harness request under that id is signalled, and a cloud task on record
// for it is cancelled on the cloud by a detached request nobody waits for.
#include <string>
#include <string_view>

#include "agent/agent_runtime_state.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

inline constexpr std::string_view kCancellationPoisonedText = "Agent cancellation lock poisoned";

core::Result<void> cancel_agent_request(const shell::AppHandle& app, AgentRuntimeState& state,
                                        std::string_view request_id);
// The name the harness turns use for the same step.
inline core::Result<void> lock_agent_cancellations(const shell::AppHandle& app, AgentRuntimeState& state,
                                                   std::string_view request_id) {
  return cancel_agent_request(app, state, request_id);
}
// The application's exit: what cancel_agent_request does for one id, for
// every request running (the cloud is not told: its task expires on its own,
// and the exit must not wait for the network), then `app_stopping`, which
// also ends the runtime's pauses that belong to no request. Safe to call
// more than once.
void cancel_every_request(AgentRuntimeState& state);
// True when `request_id` is in the set; a poisoned lock counts as not cancelled.
bool is_request_cancelled(RequestIdSet& cancelled, std::string_view request_id);
// What a cloud chat takes as its end: its id cancelled, or the app stopping.
bool is_request_stopped(AgentRuntimeState& state, std::string_view request_id);

}  // namespace velmora::agent
