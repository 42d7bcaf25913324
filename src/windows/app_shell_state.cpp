#include "windows/app_shell_state.hpp"

#include "platform/process_info.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"

namespace velmora::windows {
namespace {

// The name of the autostart entry, as the Run value was named.
constexpr std::string_view kAutostartEntryName = "Velmora";

}  // namespace

DesktopIntegration system_desktop_integration(const platform::EnvLookup& env) {
  // Without a home folder there is nowhere to put the entry; writing it then
  // fails when its (empty) folder cannot be made.
  auto folder = platform::autostart_folder(env);
  return DesktopIntegration{
      .autostart = std::make_shared<platform::XdgAutostartEntry>(folder.value_or(std::filesystem::path()),
                                                                 std::string(kAutostartEntryName)),
      .notifier = platform::make_system_notifier(env),
      .shortcuts = std::make_shared<platform::RecordingShortcutRegistrar>(),
      .executable_path = platform::current_executable_path,
      .launch_arguments = platform::current_process_arguments,
  };
}

AppShellState& app_shell(const shell::AppHandle& app) {
  if (auto* state = app.try_state<AppShellState>()) return *state;
  const auto env = app.services().environment();
  // Two first uses at once: one registration wins, the other is dropped.
  (void)app.manage(std::make_unique<AppShellState>(system_desktop_integration(env)));
  return *app.try_state<AppShellState>();
}

}  // namespace velmora::windows
