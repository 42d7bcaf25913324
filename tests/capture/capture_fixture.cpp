/*
 * Builds a test application over painted monitors and gives the tests short ways to run commands,
 * look at windows and read back what happened. The constructor paints the monitors, registers the
 * capture commands and two managed states, points the environment at the temporary folders and
 * then subscribes to events. Events collect in memory under a mutex, while window actions are read
 * back from the diagnostics log on disk. Failed window lookups, layouts and image reads throw, so
 * a test stops at the step that broke.
 */
#include "capture_fixture.hpp"

#include <map>

#include "capture/capture_commands.hpp"
#include "capture/snip_state.hpp"
#include "platform/screen_capture.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/diagnostic_records.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "support/process_tree.hpp"

namespace velmora::capture::testing {

// Pixel (300, 250) of monitor 1 is {49, 9, 50, 255}: 300 - 251, 250 - 241 and 40 * 1 + 10. Blue
// fits a byte up to monitor 6 (250) and wraps from monitor 7 on.
platform::Rgba pattern_pixel(int monitor, std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x % 251), static_cast<std::uint8_t>(y % 241),
          static_cast<std::uint8_t>(40 * monitor + 10), 255};
}

platform::RgbaImage pattern_image(int monitor, std::uint32_t width, std::uint32_t height) {
  auto image = platform::RgbaImage::filled(width, height, platform::kOpaqueBlack);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) image->set_pixel(x, y, pattern_pixel(monitor, x, y));
  }
  return std::move(*image);
}

std::vector<shell::Monitor> painted_monitors(const std::string& layout) {
  auto monitors = shell::parse_monitor_layout(layout);
  if (!monitors) throw std::runtime_error(monitors.error());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    shell::Monitor& monitor = (*monitors)[i];
    // A monitor's number is its place in the layout, not its position on the desktop: the second
    // entry is number 1 and has blue 50.
    monitor.pixels = std::make_shared<platform::ImagePixels>(
        pattern_image(static_cast<int>(i), monitor.bounds.size.width, monitor.bounds.size.height));
  }
  return std::move(*monitors);
}

// The thread starts in the initialiser list and reads stop_ at once, so stop_ has to stay declared
// before thread_. The clock is held by reference and must outlive the driver.
ClockDriver::ClockDriver(core::ManualClock& clock)
    : thread_([this, &clock] {
        while (!stop_.load()) {
          clock.advance(std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }) {}

ClockDriver::~ClockDriver() {
  // The flag goes up before the join; the other way round the join would wait for ever.
  stop_.store(true);
  thread_.join();
}

CaptureTest::CaptureTest(std::string monitors) : clock_(std::make_shared<core::ManualClock>(kCaptureTestStartMillis)) {
  shell::AppOptions options = test::small_options();
  options.app_data_dir = app_data();
  options.clock = clock_;
  options.monitors = painted_monitors(monitors);
  app_ = std::make_unique<TestApp>(test::registry_of({&bind_capture_commands}), std::move(options),
                                   [](shell::AppBuilder& builder) {
                                     builder.manage(std::make_unique<diagnostics::DiagnosticState>());
                                     builder.manage(std::make_unique<SnipState>());
                                   });
  const std::map<std::string, std::string, std::less<>> environment = {
      {"HOME", root().string()}, {"XDG_STATE_HOME", (root() / "state").string()}, {"TMPDIR", temp().string()}};
  // The map is copied into the lookup, which therefore doesn't depend on this constructor's
  // locals. A name other than these three gives nullopt, so nothing of the real environment shows
  // through.
  auto lookup = [environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  // The diagnostics log and the temporary folder follow this environment.
  handle().services().set_environment(lookup);
  // The handler uses mutex_ and events_ through `this`. subscription_ is declared after both, so
  // it is destroyed before them.
  subscription_ = app_->app().events().subscribe_all([this](const shell::EmittedEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  });
}

CaptureTest::~CaptureTest() = default;

Answer CaptureTest::call(std::string command, core::Json args, std::string window) {
  return app_->call(std::move(command), std::move(args), std::move(window));
}

Answer CaptureTest::call_driven(std::string command, core::Json args, std::string window) {
  // The result is built before the driver goes out of scope, so the clock moves for the whole call
  // and stands still again once this returns.
  ClockDriver driver(*clock_);
  return call(std::move(command), std::move(args), std::move(window));
}

shell::Window CaptureTest::window(const std::string& label) {
  auto found = desktop().window(label);
  if (!found) throw std::runtime_error("no window " + label);
  return *found;
}

shell::WindowState CaptureTest::state(const std::string& label) {
  auto found = window(label).state();
  if (!found) throw std::runtime_error(found.error());
  return *found;
}

void CaptureTest::remove_window(const std::string& label) {
  if (auto destroyed = window(label).destroy(); !destroyed) throw std::runtime_error(destroyed.error());
}

void CaptureTest::set_monitors(const std::string& layout) { desktop().set_monitors(painted_monitors(layout)); }

std::vector<shell::EmittedEvent> CaptureTest::events() const {
  // Returns a copy, so callers can walk the list without holding the lock while further events
  // arrive.
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> CaptureTest::event_names() const {
  std::vector<std::string> names;
  for (const auto& event : events()) names.push_back(event.event);
  return names;
}

void CaptureTest::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<core::Json> CaptureTest::diagnostics() const {
  // The first part repeats the XDG_STATE_HOME value set in the constructor; the two must change
  // together.
  return diagnostics::testing::read_diagnostics(root() / "state" / "com.velmora.app" / "logs");
}

std::vector<std::string> CaptureTest::window_actions(const std::string& label) const {
  std::vector<std::string> actions;
  for (const core::Json& record : diagnostics()) {
    if (record["event"] != "window_action_requested" || record["windowLabel"] != label) continue;
    actions.push_back(record["details"]["action"].get<std::string>() + " " +
                      record["details"]["reason"].get<std::string>());
  }
  return actions;
}

imaging::Picture read_picture(const std::filesystem::path& path) {
  auto picture = imaging::decode_image_file(path, velmora::test::kept());
  if (!picture) throw std::runtime_error(picture.error());
  return std::move(*picture);
}

platform::Rgba picture_pixel(const imaging::Picture& picture, std::uint32_t x, std::uint32_t y) {
  // Pixel (19, 2) of a picture 20 wide with 4 channels starts at (2 * 20 + 19) * 4 = 236. The cast
  // comes first so that the product is worked out in size_t and not in 32 bits.
  const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * picture.channels;
  return {picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2],
          picture.channels == 4 ? picture.pixels[at + 3] : std::uint8_t{255}};
}

core::Json selection(double x, double y, double width, double height, double vw, double vh) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"viewportWidth", vw}, {"viewportHeight", vh}};
}

}  // namespace velmora::capture::testing
