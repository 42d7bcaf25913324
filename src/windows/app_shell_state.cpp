#include "windows/app_shell_state.hpp"

#include "platform/process_info.hpp"

namespace velmora::windows {
DesktopIntegration system_desktop_integration() {
  return DesktopIntegration{
      .executable_path = platform::current_executable_path,
      .launch_arguments = platform::current_process_arguments,
  };
}

AppShellState& app_shell(const shell::AppHandle& app) {
  if (auto* state = app.try_state<AppShellState>()) return *state;
  // Two first uses at once: one registration wins, the other is dropped.
  (void)app.manage(std::make_unique<AppShellState>(system_desktop_integration()));
  return *app.try_state<AppShellState>();
}

}  // namespace velmora::windows
