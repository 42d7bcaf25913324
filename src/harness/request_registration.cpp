#include "harness/request_registration.hpp"

#include "agent/agent_runtime_state.hpp"
#include "harness/operation_tracker.hpp"

namespace velmora::harness {

core::Result<RequestRegistration> RequestRegistration::enter(agent::AgentRuntimeState& state, std::string request_id,
                                                             std::string_view lock_text, std::string_view busy_text) {
  auto registry = state.harness_cancel_signals.lock();
  if (!registry) return core::fail(std::string(lock_text));
  if ((*registry)->contains(request_id)) return core::fail(std::string(busy_text));
  auto tracker = std::make_shared<LocalOperationTracker>();
  (*registry)->emplace(request_id, tracker);
  return RequestRegistration(state, std::move(request_id), std::move(tracker));
}

RequestRegistration::RequestRegistration(agent::AgentRuntimeState& state, std::string request_id,
                                         std::shared_ptr<LocalOperationTracker> tracker)
    : state_(&state), request_id_(std::move(request_id)), tracker_(std::move(tracker)) {}

RequestRegistration::RequestRegistration(RequestRegistration&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      request_id_(std::move(other.request_id_)),
      tracker_(std::move(other.tracker_)) {}

RequestRegistration::~RequestRegistration() {
  if (!state_) return;
  auto registry = state_->harness_cancel_signals.lock();
  if (!registry) return;
  const auto found = (*registry)->find(request_id_);
  if (found != (*registry)->end() && found->second == tracker_) (*registry)->erase(found);
}

bool cancel_harness_request(agent::AgentRuntimeState& state, std::string_view request_id) {
  std::shared_ptr<agent::StopHandle> tracker;
  {
    auto registry = state.harness_cancel_signals.lock();
    if (!registry) return false;
    const auto found = (*registry)->find(std::string(request_id));
    if (found == (*registry)->end()) return false;
    tracker = found->second;
  }
  tracker->raise_stop();
  return true;
}

}  // namespace velmora::harness
