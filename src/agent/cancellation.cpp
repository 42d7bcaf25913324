/*
 * Cancels agent requests by id, one at a time or all at once. The id goes into the cancelled set
 * first and the stop signal is raised after, so a request woken by its signal already finds itself
 * cancelled when it checks.
 */
#include "agent/cancellation.hpp"

#include <optional>
#include <vector>

#include "agent/wallet_tasks.hpp"

namespace velmora::agent {

bool is_request_cancelled(RequestIdSet& cancelled, std::string_view request_id) {
  auto guard = cancelled.lock();
  // A poisoned lock counts as not cancelled.
  return guard && (*guard)->contains(std::string(request_id));
}

bool is_request_stopped(AgentRuntimeState& state, std::string_view request_id) {
  return state.app_stopping->stopped() || is_request_cancelled(*state.cancelled_request_ids, request_id);
}

core::Result<void> cancel_agent_request(const shell::AppHandle& app, AgentRuntimeState& state,
                                        std::string_view request_id) {
  const std::string id(request_id);
  {
    auto cancelled = state.cancelled_request_ids->lock();
    // The only failure reported: without the recorded id nothing is signalled, whereas a poisoned
    // registry further down is merely skipped.
    if (!cancelled) return core::fail(std::string(kCancellationPoisonedText));
    (*cancelled)->insert(id);
  }
  if (auto signals = state.harness_cancel_signals.lock()) {
    const auto found = (*signals)->find(id);
    if (found != (*signals)->end() && found->second && found->second->has_watchers()) found->second->raise_stop();
  }
  // Copied out so that the journal's lock is released before the server call.
  std::optional<std::string> task_id;
  if (auto pending = state.pending_wallet_tasks->lock()) {
    const auto found = (*pending)->find(id);
    if (found != (*pending)->end()) task_id = found->second;
  }
  if (task_id) cancel_wallet_task_on_server(app, *task_id);
  return {};
}

void cancel_every_request(AgentRuntimeState& state) {
  std::vector<std::string> ids;
  if (auto active = state.active_request_ids->lock()) ids.assign((*active)->begin(), (*active)->end());
  std::vector<std::shared_ptr<StopHandle>> running;
  if (auto signals = state.harness_cancel_signals.lock()) {
    for (const auto& [id, signal] : **signals) {
      ids.push_back(id);
      running.push_back(signal);
    }
  }
  // An id found in both registries is inserted once, as this is a set.
  if (auto cancelled = state.cancelled_request_ids->lock()) (*cancelled)->insert(ids.begin(), ids.end());
  // Raised outside the registry's lock: a stopping request removes its entry.
  for (const auto& signal : running) signal->raise_stop();
  // Last, so a cloud chat woken by it finds its id cancelled already.
  state.app_stopping->raise();
}

}  // namespace velmora::agent
