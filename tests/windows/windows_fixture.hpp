#pragma once
// An application for the window tests: one 1920 x 1080 monitor at scale 1
// (work area 1920 x 1040, the taskbar below), a manual clock, a temporary
// home for the app data, the local data folder (the diagnostics log) and the
// autostart entry, a recording notifier and shortcut registrar, and a fake
// executable. Calls go through the access check and the dispatcher, which
// holds the window commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/notifier.hpp"
#include "shell/events.hpp"
#include "shell/subscription.hpp"
#include "shell/window.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "diagnostics/diagnostic_records.hpp"
#include "windows/app_shell_state.hpp"

namespace velmora::windows::testing {

using test::Answer;
using test::TempDir;
using test::TestApp;
using test::read_file_text;
using diagnostics::testing::read_diagnostics;

// 2026-01-01T00:00:00Z, so "now" is never the epoch.
inline constexpr std::int64_t kTestStartMillis = 1'767'225'600'000;

struct WindowsTestOptions {
  std::string monitors = "1920x1080";
  // The process's own command line as the setup sees it.
  std::vector<std::string> launch_arguments = {"/opt/velmora/velmora"};
  // The system's global-shortcut register; a recording one when empty.
  std::shared_ptr<platform::GlobalShortcutRegistrar> shortcut_registrar;
};

WindowsTestOptions on_monitors(std::string layout);

class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() : WindowsTest(WindowsTestOptions{}) {}
  explicit WindowsTest(WindowsTestOptions options);
  ~WindowsTest() override;

  Answer call(std::string command, core::Json args = core::Json::object(), std::string window = "main");
  shell::AppHandle handle() { return app_->handle(); }
  shell::Desktop& desktop() { return app_->app().desktop(); }
  shell::Window window(const std::string& label);
  shell::WindowState state(const std::string& label);
  AppShellState& shell_state() { return app_shell(handle()); }

  // Moves the clock on and lets the event loop run what became due.
  void advance(std::chrono::milliseconds step);
  // Waits until the event loop has run everything posted so far.
  void sync();
  // Runs `fn` on the event loop and returns its result.
  template <class F>
  auto on_loop(F&& fn) {
    auto result = app_->app().runtime().run_on_loop_and_wait(std::forward<F>(fn));
    EXPECT_TRUE(result) << result.error();
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }

  // Names of the events emitted so far ("davore-opened", ...), in order;
  // an event sent to one window is written "label:name".
  std::vector<std::string> events() const;
  void clear_events();
  // The records of the renderer diagnostics log, oldest first.
  std::vector<core::Json> diagnostics() const;
  // Their "event" values, for the window `label` when given.
  std::vector<std::string> diagnostic_events(std::optional<std::string> label = std::nullopt) const;

  const std::filesystem::path& root() const { return home_.path(); }
  std::filesystem::path logs_dir() const;
  std::filesystem::path executable() const { return root() / "bin" / "velmora"; }
  std::filesystem::path autostart_dir() const { return root() / "config" / "autostart"; }
  std::filesystem::path app_data() const { return root() / "data"; }
  platform::EnvLookup environment() const;

  core::ManualClock& clock() { return *clock_; }
  platform::RecordingNotifier& notifier() { return *notifier_; }
  platform::RecordingShortcutRegistrar& shortcuts() { return *shortcuts_; }
  std::vector<std::string>& launch_arguments() { return *launch_arguments_; }

 private:
  TempDir home_;
  std::shared_ptr<core::ManualClock> clock_;
  std::shared_ptr<platform::RecordingNotifier> notifier_;
  std::shared_ptr<platform::RecordingShortcutRegistrar> shortcuts_;
  std::shared_ptr<std::vector<std::string>> launch_arguments_;
  std::unique_ptr<TestApp> app_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  shell::Subscription subscription_;
};

}  // namespace velmora::windows::testing
