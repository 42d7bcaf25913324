#pragma once
// A one-way stop flag that a waiting thread can watch beside other
// descriptors: once raised it stays raised, and its descriptor stays
// readable, so every wait that polls it ends at once.
#include <atomic>

#include "platform/unique_fd.hpp"

namespace velmora::platform {

class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Raises the flag and wakes every wait; raising twice is harmless.
  void raise();
  bool stopped() const { return stopped_.load(); }
  // Readable once the flag is raised (an eventfd); -1 when none could be
  // made, and then waits look at stopped() between their slices.
  int wake_fd() const { return wake_fd_.get(); }

 private:
  std::atomic<bool> stopped_ = false;
  UniqueFd wake_fd_;
};

}  // namespace velmora::platform
