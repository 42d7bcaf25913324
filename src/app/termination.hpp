#pragma once
// How the program ends on SIGINT or SIGTERM: an orderly stop first (the
// application's exit), and when that has not ended the process within
// kOrderlyStopDeadline, whatever a thread is doing, the process exits at
// once with kForcedStopExit and one line on standard error. Its children
// end with it: each runs in a sandbox that dies with its parent.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "shell/app_handle.hpp"

namespace velmora::app {

// Below the two seconds a stop may take, with room for the exit itself.
inline constexpr std::chrono::milliseconds kOrderlyStopDeadline{1500};
inline constexpr int kForcedStopExit = 1;

// Blocks SIGINT and SIGTERM in the calling thread and every thread it
// starts later, so the watch takes them outside any handler. Call before
// any thread starts.
void block_termination_signals();

class TerminationWatch {
 public:
  explicit TerminationWatch(shell::AppHandle app);
  // The run is over. Without a signal the watch ends; after one, its
  // deadline goes on, so a tear-down that hangs still ends the process.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> run_over_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace velmora::app
