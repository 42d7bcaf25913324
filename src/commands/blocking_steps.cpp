/*
 * Puts a blocking pool's failure into a command's own words, and pauses on the application's clock
 * in steps of about a millisecond.
 */
#include "commands/blocking_steps.hpp"

#include <poll.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "shell/app_options.hpp"

namespace velmora::commands {

core::Result<core::Json> run_answer_on_blocking_pool(const shell::AppHandle& app,
                                                     std::function<core::Result<core::Json>()> step,
                                                     OnPoolFailure on_failure) {
  auto outcome = run_on_blocking_pool(app, std::move(step));
  // Only a pool failure or an exception gets in here; a failure the step returns lies inside the
  // outcome and passes on below. With prefix("Save: "), a step throwing "disk full" gives "Save:
  // blocking task failed: disk full".
  if (!outcome) {
    std::string text(on_failure.text);
    if (on_failure.with_cause) text += outcome.error();
    return core::fail(std::move(text));
  }
  return std::move(*outcome);
}

bool pause_on_app_clock(const shell::AppHandle& app, std::chrono::milliseconds duration,
                        std::initializer_list<const platform::StopSignal*> stops) {
  std::vector<pollfd> watched;
  for (const platform::StopSignal* stop : stops) {
    // A stop without a descriptor cannot wake the wait, but raised() still asks it on each pass.
    if (stop != nullptr && stop->wake_fd() >= 0) watched.push_back({stop->wake_fd(), POLLIN, 0});
  }
  const auto raised = [&] { return std::ranges::any_of(stops, [](auto* stop) { return stop && stop->stopped(); }); };
  const core::Clock& clock = app.clock();
  const auto until = clock.now_monotonic() + duration;
  // The clock may be a test's manual one, so it is read again every
  // millisecond rather than slept on; the stops' descriptors wake the wait.
  while (!raised()) {
    // The stops are asked before the clock, so one already raised gives true even for a zero
    // duration.
    if (clock.now_monotonic() >= until) return false;
    if (watched.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      (void)::poll(watched.data(), watched.size(), 1);
    }
  }
  return true;
}

}  // namespace velmora::commands
