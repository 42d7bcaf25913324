/*
 * Starts an app for each test on folders of its own, with a clock that moves only when told and
 * with services that record what they are asked. The constructor builds the app first and then
 * replaces the services on its handle, adds the shell state and subscribes to events. Tests then
 * send commands through the app and read back window state, the collected event names or the
 * diagnostics log. Because work runs on the app's event loop, a test that moves the clock must
 * also wait for the loop.
 */
#include "windows_fixture.hpp"

#include <fstream>
#include <map>

#include "platform/autostart_entry.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "shell/monitor.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "windows/window_commands.hpp"

namespace velmora::windows::testing {

WindowsTestOptions on_monitors(std::string layout) {
  WindowsTestOptions options;
  options.monitors = std::move(layout);
  return options;
}

// Only the launch arguments are moved out of the options here; the body still reads the monitors
// and the shortcut registrar.
WindowsTest::WindowsTest(WindowsTestOptions options)
    : clock_(std::make_shared<core::ManualClock>(kTestStartMillis)),
      notifier_(std::make_shared<platform::RecordingNotifier>()),
      shortcuts_(std::make_shared<platform::RecordingShortcutRegistrar>()),
      launch_arguments_(std::make_shared<std::vector<std::string>>(std::move(options.launch_arguments))) {
  // The folder has to exist first, since opening a file for writing does not create it. The
  // temporary stream closes the file at the end of its statement.
  std::filesystem::create_directories(executable().parent_path());
  std::ofstream(executable()) << "#!/bin/sh\n";

  shell::AppOptions app_options = test::small_options();
  app_options.app_data_dir = app_data();
  app_options.clock = clock_;
  auto monitors = shell::parse_monitor_layout(options.monitors);
  // The ASSERT macros cannot be used in a constructor, so a bad layout throws instead.
  if (!monitors) throw std::runtime_error(monitors.error());
  app_options.monitors = std::move(*monitors);
  app_ = std::make_unique<TestApp>(test::registry_of({&bind_window_commands}), std::move(app_options),
                                   [](shell::AppBuilder& builder) {
                                     builder.manage(std::make_unique<diagnostics::DiagnosticState>());
                                   });

  const auto handle = app_->handle();
  // The system's answers come from the test's own folders.
  handle.services().set_environment(environment());
  handle.services().set_autostart(std::make_shared<platform::XdgAutostartEntry>(autostart_dir(), "Velmora"));
  handle.services().set_notifier(notifier_);
  // A registrar passed in by the test takes the place of the recording one, which then sees no
  // calls.
  handle.services().set_shortcuts(options.shortcut_registrar
                                      ? options.shortcut_registrar
                                      : std::shared_ptr<platform::GlobalShortcutRegistrar>(shortcuts_));
  // The path is copied into its function, while the launch arguments are shared, so a change to
  // that list shows in the next answer.
  DesktopIntegration services{
      .executable_path = [path = executable()]() -> core::Result<std::filesystem::path> { return path; },
      .launch_arguments = [args = launch_arguments_] { return *args; },
  };
  if (!handle.manage(std::make_unique<AppShellState>(std::move(services)))) {
    throw std::runtime_error("app shell state registered twice");
  }
  // An event sent to one window is kept as "label:name" and one without a target as its name
  // alone. The mutex guards the list against readers on other threads.
  subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event.target ? *event.target + ":" + event.event : event.event);
  });
}

WindowsTest::~WindowsTest() = default;

platform::EnvLookup WindowsTest::environment() const {
  std::map<std::string, std::string, std::less<>> values = {
      {"HOME", root().string()},
      {"XDG_STATE_HOME", (root() / "state").string()},
      {"XDG_CONFIG_HOME", (root() / "config").string()},
      {"PATH", ""},
  };
  // The function owns a copy of the table. A name outside it has no value and is not looked up in
  // the real environment, so the machine's settings stay out of the tests.
  return [values](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// This must match XDG_STATE_HOME in environment(), or diagnostics() would look for the log in the
// wrong folder.
std::filesystem::path WindowsTest::logs_dir() const { return root() / "state" / "com.velmora.app" / "logs"; }

Answer WindowsTest::call(std::string command, core::Json args, std::string window) {
  return app_->call(std::move(command), std::move(args), std::move(window));
}

shell::Window WindowsTest::window(const std::string& label) {
  auto found = desktop().window(label);
  if (!found) throw std::runtime_error("no window " + label);
  return *found;
}

shell::WindowState WindowsTest::state(const std::string& label) {
  // The result is a copy taken now; a test must ask again after each change.
  auto found = window(label).state();
  if (!found) throw std::runtime_error(found.error());
  return *found;
}

void WindowsTest::advance(std::chrono::milliseconds step) {
  // The order matters: the clock moves first, so that the woken loop finds its timers due, and
  // sync() then waits for the loop.
  clock_->advance(step);
  app_->app().runtime().loop().wake();
  sync();
}

// An empty task is run on the loop and waited for, which gives work queued before it the chance to
// finish.
void WindowsTest::sync() { (void)app_->app().runtime().run_on_loop_and_wait([] {}); }

std::vector<std::string> WindowsTest::events() const {
  std::lock_guard lock(mutex_);
  // The list is copied while the lock is held, so the caller can read it as new events arrive.
  return events_;
}

void WindowsTest::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<core::Json> WindowsTest::diagnostics() const { return read_diagnostics(logs_dir()); }

std::vector<std::string> WindowsTest::diagnostic_events(std::optional<std::string> label) const {
  std::vector<std::string> names;
  for (const core::Json& record : diagnostics()) {
    // Without a label every record counts; with one, only the records of that window do. The order
    // of the log is kept.
    if (label && record["windowLabel"] != *label) continue;
    names.push_back(record["event"].get<std::string>());
  }
  return names;
}

}  // namespace velmora::windows::testing
