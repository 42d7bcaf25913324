/*
 * Builds the application the pet tests run against and gives them control of its time, keyboard
 * and event record. The constructor fills in the options, starts the app with the pet commands and
 * state, and then subscribes to its events. The listener and the readers share events_ under
 * mutex_. Tests move the manual clock with advance(), while wait_for_event() measures real time.
 */
#include "pet_fixture.hpp"

#include <algorithm>
#include <thread>

#include "pet/pet_commands.hpp"
#include "shell/app_builder.hpp"
#include "shell/desktop.hpp"
#include "shell/events.hpp"
#include "shell/monitor.hpp"
#include "shell/runtime.hpp"
#include "support/time_factor.hpp"

namespace velmora::pet::testing {

core::Json pet_json(int side, std::string label) {
  return core::Json{{"label", std::move(label)}, {"width", side}, {"height", side}};
}

// The payload is appended directly, so the prefix has to end with the comma of the data URL.
core::Json motion_json(std::string prefix, int frames, int columns, int fps) {
  return core::Json{{"url", prefix + "QUJD"}, {"frames", frames}, {"columns", columns}, {"fps", fps}};
}

PetTest::PetTest(bool with_keyboard) : clock_(std::make_shared<core::ManualClock>(1'767'225'600'000)) {
  shell::AppOptions options = test::small_options(clock_);
  options.app_data_dir = data_.path();
  options.monitors = *shell::parse_monitor_layout("1920x1080");
  if (with_keyboard) {
    // The factory keeps its own copies because options is moved into the app below. The monitors
    // must be set before this point.
    options.window_system = [monitors = options.monitors, keys = keys_] {
      return std::make_unique<DesktopWithKeyboard>(monitors, keys);
    };
  }
  app_ = std::make_unique<test::TestApp>(test::registry_of({&bind_pet_commands}), std::move(options),
                                         [](shell::AppBuilder& builder) {
                                           builder.manage(std::make_unique<DesktopPetState>());
                                         });
  // Events sent while the app is being built are not recorded. subscription_ is the last member
  // declared, so it is destroyed before the list and the mutex its listener uses.
  subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  });
}

PetTest::~PetTest() {
  // Ends a watcher and a waiting send before the app goes.
  (void)call("desktop_pet_hide");
}

Answer PetTest::call(std::string command, core::Json args, std::string window) {
  return app_->call(std::move(command), std::move(args), std::move(window));
}

std::future<Answer> PetTest::call_later(std::string command, core::Json args, std::string window) {
  // The arguments are copied because the call outlives this function. The future's destructor
  // waits for the call to finish, so dropping the result blocks.
  return std::async(std::launch::async, [this, command, args, window] { return call(command, args, window); });
}

DesktopPetState& PetTest::state() { return *handle().try_state<DesktopPetState>(); }

// The result is dereferenced unchecked, so the pet window must already exist.
shell::Window PetTest::pet_window() { return *app_->app().desktop().window("desktop-pet"); }

void PetTest::advance(std::chrono::milliseconds step) {
  // The clock moves first, since a loop woken earlier could still read the old time.
  clock_->advance(step);
  app_->app().runtime().loop().wake();
}

std::vector<std::string> PetTest::events() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_) names.push_back(event.event);
  return names;
}

std::size_t PetTest::count(const std::string& name) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(events_, [&](const shell::EmittedEvent& event) { return event.event == name; }));
}

bool PetTest::wait_for_event(const std::string& name, std::size_t wanted) {
  const auto give_up = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
  // count() takes the mutex itself, so it must not be held here. Releasing it between polls also
  // lets the listener add events.
  while (count(name) < wanted) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velmora::pet::testing
