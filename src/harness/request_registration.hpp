#pragma once
// A request id entered in the agent runtime's cancellation registry for as
// long as its call runs (agent_cancel_openai raises its stop signal): the
// entry is removed again on every way out.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::agent {
struct AgentRuntimeState;
}

namespace velmora::harness {

class LocalOperationTracker;

class RequestRegistration {
 public:
  // Fails with `lock_text` when the registry's lock is broken and with
  // `busy_text` when the id runs already.
  static core::Result<RequestRegistration> enter(agent::AgentRuntimeState& state, std::string request_id,
                                                 std::string_view lock_text, std::string_view busy_text);
  RequestRegistration(RequestRegistration&& other) noexcept;
  RequestRegistration& operator=(RequestRegistration&&) = delete;
  ~RequestRegistration();

  const LocalOperationTracker& tracker() const { return *tracker_; }

 private:
  RequestRegistration(agent::AgentRuntimeState& state, std::string request_id,
                      std::shared_ptr<LocalOperationTracker> tracker);

  agent::AgentRuntimeState* state_;
  std::string request_id_;
  std::shared_ptr<LocalOperationTracker> tracker_;
};

// Raises the stop flag of a running request id; false when none runs.
bool cancel_harness_request(agent::AgentRuntimeState& state, std::string_view request_id);

}  // namespace velmora::harness
