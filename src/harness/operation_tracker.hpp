#pragma once
// The stop signal of one request id. Raising it (the agent runtime's cancel
// command does, by request id) makes the signal's file descriptor readable,
// so every wait on a harness process can watch it beside the process's output
// and give it precedence.
#include <atomic>

#include "agent/agent_runtime_state.hpp"

namespace velmora::harness {

class LocalOperationTracker : public agent::StopHandle {
 public:
  LocalOperationTracker();
  ~LocalOperationTracker() override;
  LocalOperationTracker(const LocalOperationTracker&) = delete;
  LocalOperationTracker& operator=(const LocalOperationTracker&) = delete;

  // Raises the stop flag and wakes every wait; raising twice is harmless.
  void raise_stop() override;
  // The call that entered the signal listens until it removes the entry.
  bool has_watchers() const override { return true; }
  bool stopped() const { return stopped_.load(); }
  // Readable once the flag is raised (an eventfd); -1 when none could be made,
  // and then waits look at stopped() between their slices.
  int wake_fd() const { return wake_fd_; }

 private:
  std::atomic<bool> stopped_ = false;
  int wake_fd_ = -1;
};

}  // namespace velmora::harness
