#pragma once
// An application for the snip and capture tests: monitors whose pixels the
// test paints, a manual clock, a temporary home for the app data and the
// local data folder (where the diagnostics log goes), and a record of every
// event emitted. Calls go through the access check and a dispatcher holding the capture
// commands.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "imaging/image_codec.hpp"
#include "platform/rgba_image.hpp"
#include "shell/events.hpp"
#include "shell/monitor.hpp"
#include "shell/subscription.hpp"
#include "shell/window.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace velmora::capture::testing {

using test::Answer;
using test::TempDir;
using test::TestApp;

// 2026-01-01T00:00:00Z.
inline constexpr std::int64_t kCaptureTestStartMillis = 1'767'225'600'000;

// A picture whose every pixel tells where it is: red and green the position
// inside the monitor (mod 251 and 241), blue the monitor's number.
platform::Rgba pattern_pixel(int monitor, std::uint32_t x, std::uint32_t y);
platform::RgbaImage pattern_image(int monitor, std::uint32_t width, std::uint32_t height);

// Moves a manual clock on, a millisecond every 100 microseconds, while it
// lives: for calls that wait on the application's clock.
class ClockDriver {
 public:
  explicit ClockDriver(core::ManualClock& clock);
  ~ClockDriver();
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class CaptureTest : public ::testing::Test {
 protected:
  // `monitors` in the --monitors form; each monitor shows pattern_image.
  explicit CaptureTest(std::string monitors = "1920x1080");
  ~CaptureTest() override;

  Answer call(std::string command, core::Json args = core::Json::object(), std::string window = "main");
  // The same while a ClockDriver moves the clock.
  Answer call_driven(std::string command, core::Json args = core::Json::object(), std::string window = "main");

  shell::AppHandle handle() { return app_->handle(); }
  shell::Desktop& desktop() { return app_->app().desktop(); }
  shell::Window window(const std::string& label);
  shell::WindowState state(const std::string& label);
  // Closes a window for good (to test what happens without it).
  void remove_window(const std::string& label);
  void set_monitors(const std::string& layout);

  std::vector<shell::EmittedEvent> events() const;
  std::vector<std::string> event_names() const;
  void clear_events();

  // The renderer diagnostics records, oldest first.
  std::vector<core::Json> diagnostics() const;
  // "action reason" of every window action requested for `label`.
  std::vector<std::string> window_actions(const std::string& label) const;

  const std::filesystem::path& root() const { return home_.path(); }
  std::filesystem::path app_data() const { return root() / "data"; }
  std::filesystem::path web_image_cache() const { return app_data() / "web_image_cache"; }
  // $TMPDIR of the application's environment.
  std::filesystem::path temp() const { return root() / "tmp"; }
  core::ManualClock& clock() { return *clock_; }

 private:
  TempDir home_;
  std::shared_ptr<core::ManualClock> clock_;
  std::unique_ptr<TestApp> app_;
  mutable std::mutex mutex_;
  std::vector<shell::EmittedEvent> events_;
  shell::Subscription subscription_;
};

// The monitors of a layout, each showing pattern_image(its number).
std::vector<shell::Monitor> painted_monitors(const std::string& layout);

// A PNG or JPEG file, decoded to RGBA.
imaging::Picture read_picture(const std::filesystem::path& path);

// Where a hidden window is parked off every monitor.
inline const shell::PhysicalPosition kParked{-32000, -32000};

// A snip selection as the snip page sends it.
core::Json selection(double x, double y, double width, double height, double vw, double vh);
platform::Rgba picture_pixel(const imaging::Picture& picture, std::uint32_t x, std::uint32_t y);

}  // namespace velmora::capture::testing
