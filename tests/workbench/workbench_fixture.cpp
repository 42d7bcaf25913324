/*
 * Builds an app on a virtual desktop and lets the workbench tests send it commands, play a tab's
 * page and move its time. Commands pass through the test app, while page reports and clock steps
 * reach its event loop directly. Emitted events are copied into one list under a mutex, and the
 * event queries read copies of that list.
 */
#include "workbench_fixture.hpp"

#include <algorithm>
#include <thread>

#include "platform/system_services.hpp"
#include "shell/app_builder.hpp"
#include "shell/desktop.hpp"
#include "shell/monitor.hpp"
#include "shell/runtime.hpp"
#include "support/time_factor.hpp"
#include "shell/virtual_desktop.hpp"
#include "workbench/workbench_commands.hpp"

namespace velmora::workbench::testing {

namespace {

// The virtual desktop whose stand-in web views count as showing pages, so
// that tabs can be made and their pages played by the tests.
class PageShowingDesktop final : public shell::VirtualDesktop {
 public:
  using VirtualDesktop::VirtualDesktop;
  // Without this, opening a tab would fail with the text for a desktop that shows no web pages.
  bool shows_web_pages() const override { return true; }
};

}  // namespace

WorkbenchTest::WorkbenchTest() : clock_(std::make_shared<core::ManualClock>(1'767'225'600'000)) {
  shell::AppOptions options = test::small_options(clock_);
  options.app_data_dir = data_.path();
  options.monitors = *shell::parse_monitor_layout("1920x1080@1.5");
  // The layout is copied into the factory because the options are moved away on the next line.
  options.window_system = [monitors = options.monitors] { return std::make_unique<PageShowingDesktop>(monitors); };
  app_ = std::make_unique<test::TestApp>(test::registry_of({&bind_workbench_commands}), std::move(options));
  app_->handle().services().set_dialogs(dialogs_);
  // The callback uses the mutex and the list, so the subscription is declared after both and is
  // destroyed before them.
  subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  });
}

Answer WorkbenchTest::call(std::string command, core::Json args, std::string window) {
  return app_->call(std::move(command), std::move(args), std::move(window));
}

std::future<Answer> WorkbenchTest::call_later(std::string command, core::Json args) {
  // The arguments are captured by copy because the caller's own are gone once this returns.
  return std::async(std::launch::async, [this, command, args] { return call(command, args); });
}

std::shared_ptr<platform::StandInWebView> WorkbenchTest::web_view(const std::string& id) {
  return std::dynamic_pointer_cast<platform::StandInWebView>(
      app_->app().desktop().webview("workbench-browser-" + id));
}

void WorkbenchTest::on_loop(const std::function<void()>& work) {
  ASSERT_TRUE(app_->app().runtime().loop().run_on_loop_and_wait(work));
}

void WorkbenchTest::advance(std::chrono::milliseconds step) {
  // The time moves first, so the woken loop already sees what became due.
  clock_->advance(step);
  app_->app().runtime().loop().wake();
}

std::vector<shell::EmittedEvent> WorkbenchTest::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<core::Json> WorkbenchTest::payloads(const std::string& name) {
  std::vector<core::Json> found;
  for (const auto& event : events()) {
    if (event.event == name) found.push_back(event.payload);
  }
  return found;
}

// Counts from the start of the test, since the list is never cleared, and gives up by real time.
bool WorkbenchTest::wait_for_event(const std::string& name, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
  while (payloads(name).size() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velmora::workbench::testing
