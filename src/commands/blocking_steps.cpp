#include "commands/blocking_steps.hpp"

#include <thread>

#include "core/clock.hpp"
#include "shell/app_options.hpp"

namespace velmora::commands {

core::Result<core::Json> run_answer_on_blocking_pool(const shell::AppHandle& app,
                                                     std::function<core::Result<core::Json>()> step) {
  return run_blocking_step(app, std::move(step));
}

void pause_on_app_clock(const shell::AppHandle& app, std::chrono::milliseconds duration) {
  const core::Clock& clock = app.clock();
  const auto until = clock.now_monotonic() + duration;
  while (clock.now_monotonic() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace velmora::commands
