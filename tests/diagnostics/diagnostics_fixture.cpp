/*
 * Runs a shell application inside the test process, on a manual clock and a temporary home, and
 * reads back what it logs. The constructor builds the application and starts its background work,
 * and the destructor shuts it down. The clock is shared between fixture and application, so
 * advance() moves time for both and then waits for the event loop. Records are read from the log
 * file on disk at each call, so a test must advance the clock before it looks for timed records.
 */
#include "diagnostics_fixture.hpp"

#include <map>

#include "diagnostic_records.hpp"
#include "platform/system_services.hpp"
#include "shell/app_builder.hpp"
#include "shell/desktop.hpp"
#include "shell/monitor.hpp"
#include "shell/runtime.hpp"
#include "support/shell_fixture.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "support/process_tree.hpp"

namespace velmora::diagnostics::testing {

// A failed step throws, and C++ then skips the destructor, which relies on app_ being set.
DiagnosticsTest::DiagnosticsTest() : clock_(std::make_shared<core::ManualClock>(kTestStartMillis)) {
  // The local data folder follows this environment, never the test runner's.
  const std::map<std::string, std::string, std::less<>> environment = {
      {"HOME", home_.path().string()}, {"XDG_STATE_HOME", (home_.path() / "state").string()}};
  // The lambda holds its own copy of the map, so it stays valid after the constructor returns. A
  // name outside the map gives nullopt and does not fall back to the real environment.
  auto lookup = [environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
  };

  shell::AppBuilder builder;
  builder.manage(std::make_unique<DiagnosticState>());
  shell::AppOptions options = test::small_options(clock_);
  options.services = std::make_shared<platform::SystemServices>(::velmora::test::process_tree(), lookup);
  options.app_data_dir = home_.path() / "data";
  options.headless_tool = true;
  auto monitors = shell::parse_monitor_layout("1920x1080");
  if (!monitors) throw std::runtime_error(monitors.error());
  options.monitors = std::move(*monitors);
  auto built = std::move(builder).build(test::app_context(), std::move(options));
  if (!built) throw std::runtime_error(built.error());
  app_ = std::move(*built);
  if (auto started = app_->start_background(); !started) throw std::runtime_error(started.error());
}

// Members go in reverse order of declaration after this, so the temporary home outlasts the
// application that writes into it.
DiagnosticsTest::~DiagnosticsTest() { app_->shutdown(); }

// Throws for an unknown label; a test that expects a window to be gone asks desktop().window()
// instead.
shell::Window DiagnosticsTest::window(const std::string& label) {
  auto found = desktop().window(label);
  if (!found) throw std::runtime_error("no window " + label);
  return *found;
}

shell::WindowState DiagnosticsTest::state(const std::string& label) {
  auto found = window(label).state();
  if (!found) throw std::runtime_error(found.error());
  return *found;
}

// The empty task acts as a barrier: the call returns once the loop has reached it, so results can
// be checked straight away.
void DiagnosticsTest::advance(std::chrono::milliseconds step) {
  clock_->advance(step);
  app_->runtime().loop().wake();
  (void)app_->runtime().run_on_loop_and_wait([] {});
}

std::filesystem::path DiagnosticsTest::logs_dir() const {
  return home_.path() / "state" / "com.velmora.app" / "logs";
}

std::vector<core::Json> DiagnosticsTest::diagnostics() const { return read_diagnostics(logs_dir()); }

std::vector<std::string> DiagnosticsTest::diagnostic_events(std::optional<std::string> label) const {
  std::vector<std::string> names;
  for (const core::Json& record : diagnostics()) {
    if (label && record["windowLabel"] != *label) continue;
    names.push_back(record["event"].get<std::string>());
  }
  return names;
}

}  // namespace velmora::diagnostics::testing
