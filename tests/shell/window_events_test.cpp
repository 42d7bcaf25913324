// What the desktop tells a window's owner: moves, resizes, scale changes,
// close requests and destruction, after the operation that caused them.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "shell/app_builder.hpp"
#include "shell/desktop.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::shell {
namespace {

// The configuration's windows on two monitors, the second at scale 1.5.
class WindowEventsTest : public ::testing::Test {
 protected:
  // Setup failures are thrown because gtest's fatal assertions cannot be used in a constructor; a
  // throw here fails the test before its body runs.
  WindowEventsTest() {
    AppOptions options = test::small_options();
    options.headless_tool = true;
    auto monitors = parse_monitor_layout("1920x1080,2880x1620@1.5");
    if (!monitors) throw std::runtime_error(monitors.error());
    options.monitors = std::move(*monitors);
    auto built = AppBuilder().build(test::app_context(), std::move(options));
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    if (auto started = app_->start_background(); !started) throw std::runtime_error(started.error());
  }

  // Looks the window up again on each call and throws when the label is gone, so a test must take
  // what it needs from a window before destroying it.
  Window window(const std::string& label) {
    auto found = app_->desktop().window(label);
    if (!found) throw std::runtime_error("no window " + label);
    return *found;
  }
  WindowState state(const std::string& label) {
    auto found = window(label).state();
    if (!found) throw std::runtime_error(found.error());
    return *found;
  }

  // Handlers see only what happens after this call, so it has to come before the operations under
  // test. Events are appended to seen_ and read back through kinds().
  std::vector<shell::WindowEventKind> watch(const std::string& label) {
    EXPECT_TRUE(window(label).on_window_event([this](const shell::WindowEvent& event) { seen_.push_back(event); }));
    return {};
  }
  std::vector<shell::WindowEventKind> kinds() const {
    std::vector<shell::WindowEventKind> kinds;
    for (const auto& event : seen_) kinds.push_back(event.kind);
    return kinds;
  }
  std::unique_ptr<App> app_;
  std::vector<shell::WindowEvent> seen_;  // touched on the event loop while the test thread waits
};

using Kind = shell::WindowEventKind;

TEST_F(WindowEventsTest, GeometryChangesAreReportedWithTheNewGeometry) {
  watch("note_1");
  const auto note = window("note_1");
  ASSERT_TRUE(note.set_position(shell::PhysicalPosition{10, 20}));
  ASSERT_TRUE(note.set_size(shell::PhysicalSize{400, 300}));
  // The first monitor is 1920 pixels wide, so x = 2500 falls on the second. This one call moves,
  // resizes and changes the scale, and is expected to give three events in that order.
  ASSERT_TRUE(note.set_outer_rect({{2500, 0}, {500, 400}}));  // onto the 1.5 monitor
  ASSERT_TRUE(note.set_position(shell::PhysicalPosition{2500, 0}));  // no change, no event
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Moved, Kind::Resized, Kind::Moved, Kind::Resized,
                                        Kind::ScaleFactorChanged}));
  // The five events are numbered from 0: index 1 is the Resized from set_size, and index 4 is the
  // scale change that closes the set_outer_rect group.
  EXPECT_EQ(seen_[1].size, (shell::PhysicalSize{400, 300}));
  EXPECT_EQ(seen_[4].scale_factor, 1.5);
  EXPECT_EQ(state("note_1").rect(), (shell::PhysicalRect{{2500, 0}, {500, 400}}));
}

TEST_F(WindowEventsTest, CloseAndDestroyReachHandlersOfTheWindowThatIsGone) {
  watch("note_1");
  // Returning true vetoes the close, which is why close() below gives false and the window
  // survives to be destroyed.
  ASSERT_TRUE(window("note_1").on_close_requested([] { return true; }));  // keeps it open
  EXPECT_EQ(window("note_1").close(), false);
  // Destroying does not ask the close handler: the expected list holds a single CloseRequested,
  // from close(), and then Destroyed.
  ASSERT_TRUE(window("note_1").destroy());
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::CloseRequested, Kind::Destroyed}));
}

TEST_F(WindowEventsTest, OtherWindowOperationsOfTheShell) {
  const auto note = window("note_1");
  ASSERT_TRUE(note.maximize());
  EXPECT_TRUE(*note.is_maximized());
  ASSERT_TRUE(note.unmaximize());
  EXPECT_FALSE(*note.is_maximized());
  const auto handle_1 = note.native_handle();
  const auto handle_2 = window("note_2").native_handle();
  ASSERT_TRUE(handle_1 && handle_2);
  EXPECT_NE(*handle_1, 0u);
  EXPECT_NE(*handle_1, *handle_2);
  ASSERT_TRUE(note.set_icon(shell::PhysicalSize{32, 32}));
  EXPECT_EQ(state("note_1").icon_size, (shell::PhysicalSize{32, 32}));
  ASSERT_TRUE(note.set_region(shell::RoundedRegion{10, 10, 4}));
  // An empty optional takes the region away again; the state then reports none rather than an
  // empty shape.
  ASSERT_TRUE(note.set_region(std::nullopt));
  EXPECT_FALSE(state("note_1").region);
  // A window whose minimum is larger is still placed as asked in one step.
  ASSERT_TRUE(note.set_min_size(shell::LogicalSize{300, 300}));
  ASSERT_TRUE(note.set_outer_rect({{0, 0}, {100, 100}}));
  EXPECT_EQ(state("note_1").size, (shell::PhysicalSize{100, 100}));
}

}  // namespace
}  // namespace velmora::shell
