#pragma once
// An application of the shell alone with the states the diagnostics read
// (DiagnosticState, SystemServices): the configuration's windows on one
// 1920 x 1080 monitor (work area 1920 x 1040), a manual clock and a temporary
// home that holds the local data folder and so the diagnostics log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "support/files.hpp"

namespace velmora::diagnostics::testing {

using test::read_file_text;
using test::TempDir;

// 2026-01-01T00:00:00Z, so "now" is never the epoch.
inline constexpr std::int64_t kTestStartMillis = 1'767'225'600'000;

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest();
  ~DiagnosticsTest() override;

  shell::AppHandle handle() { return app_->handle(); }
  shell::Desktop& desktop() { return app_->desktop(); }
  shell::Window window(const std::string& label);
  shell::WindowState state(const std::string& label);
  core::ManualClock& clock() { return *clock_; }

  // Moves the clock on and lets the event loop run what became due.
  void advance(std::chrono::milliseconds step);
  // Runs `fn` on the event loop and returns its result.
  template <class F>
  auto on_loop(F&& fn) {
    auto result = app_->runtime().run_on_loop_and_wait(std::forward<F>(fn));
    EXPECT_TRUE(result) << result.error();
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }

  // Where the diagnostics log is written.
  std::filesystem::path logs_dir() const;
  // Its records, oldest first, and their "event" values (for the window
  // `label` when given).
  std::vector<core::Json> diagnostics() const;
  std::vector<std::string> diagnostic_events(std::optional<std::string> label = std::nullopt) const;

 private:
  TempDir home_;
  std::shared_ptr<core::ManualClock> clock_;
  std::unique_ptr<shell::App> app_;
};

}  // namespace velmora::diagnostics::testing
