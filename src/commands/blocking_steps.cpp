#include "commands/blocking_steps.hpp"

#include <thread>

#include "core/clock.hpp"
#include "shell/app_options.hpp"

namespace velmora::commands {

void pause_on_app_clock(const shell::AppHandle& app, std::chrono::milliseconds duration) {
  const core::Clock& clock = app.clock();
  const auto until = clock.now_monotonic() + duration;
  while (clock.now_monotonic() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace velmora::commands
