#pragma once
// How the program ends on SIGINT, SIGTERM or SIGHUP (its terminal closed):
// an orderly stop first (the application's exit), and when that has not
// ended the process within kOrderlyStopDeadline, whatever a thread is doing,
// the process ends what it started (the end of its process tree) and exits
// at once with kForcedStopExit and one line on standard error.
//
// The signals are caught by a handler that writes one byte to a pipe the
// watch reads; they are never blocked, so no process started during the run
// (by the program or by a library in it) inherits a mask that keeps SIGINT,
// SIGTERM or SIGHUP from it. A hang-up ignored when the program started
// (nohup) stays ignored. An exec resets the handler to the default action.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/process_tree.hpp"
#include "shell/app_handle.hpp"

namespace velmora::app {

// Below the two seconds a stop may take, with room for the exit itself.
inline constexpr std::chrono::milliseconds kOrderlyStopDeadline{1500};
inline constexpr int kForcedStopExit = 1;

// Installs the handler of SIGINT, SIGTERM and SIGHUP and unblocks them, should the
// program have been started with them blocked. Call once, before any thread
// starts. A signal that comes before the watch exists (during the start)
// ends `tree` (what the start has started) and then the process, as by the
// signal. `tree` is the program's, which is never destroyed.
void catch_termination_signals(platform::ProcessTree& tree);

// Ends `tree` (the program's, which is never destroyed) when the process
// exits: at the return from main, and at an exit from elsewhere (GDK's, when
// the display goes away). Call once, before any thread starts.
void end_tree_at_exit(platform::ProcessTree& tree);

class TerminationWatch {
 public:
  // A forced stop ends `tree`, the program's.
  TerminationWatch(shell::AppHandle app, platform::ProcessTree& tree);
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
