#pragma once
// An application with the pet commands: one 1920 x 1080 monitor at scale 1
// (work area 1920 x 1040), a keyboard the test drives, a manual clock, and a
// record of every event.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "fake_keyboard.hpp"
#include "pet/desktop_pet_state.hpp"
#include "shell/subscription.hpp"
#include "shell/window.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::pet::testing {

using test::Answer;

// A valid pet of `side` by `side` logical pixels, without a source.
core::Json pet_json(int side = 120, std::string label = "Mochi");
// A PNG motion with a one-byte payload.
core::Json motion_json(std::string prefix = "data:image/png;base64,", int frames = 1, int columns = 1, int fps = 12);

class PetTest : public ::testing::Test {
 protected:
  // `with_keyboard`: the desktop has the keyboard keys(); without it, the
  // plain virtual desktop, which hears no keys.
  explicit PetTest(bool with_keyboard = true);
  ~PetTest() override;

  Answer call(std::string command, core::Json args = core::Json::object(), std::string window = "main");
  // The call runs on a thread of its own; its answer comes later.
  std::future<Answer> call_later(std::string command, core::Json args, std::string window);
  shell::AppHandle handle() { return app_->handle(); }
  DesktopPetState& state();
  FakeKeyboardInput& keys() { return *keys_; }
  shell::Window pet_window();
  // Moves the manual clock and lets the loop see it.
  void advance(std::chrono::milliseconds step);

  // Names of the events so far.
  std::vector<std::string> events();
  // Waits (bounded) until `name` was emitted `count` times; false otherwise.
  bool wait_for_event(const std::string& name, std::size_t count = 1);
  std::size_t count(const std::string& name);

  std::shared_ptr<core::ManualClock> clock_;
  std::shared_ptr<FakeKeyboardInput> keys_ = std::make_shared<FakeKeyboardInput>();
  test::TempDir data_;
  std::unique_ptr<test::TestApp> app_;
  std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  shell::Subscription subscription_;
};

}  // namespace velmora::pet::testing
