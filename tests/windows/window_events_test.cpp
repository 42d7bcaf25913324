// What the desktop tells a window's owner: moves, resizes, scale changes,
// close requests and destruction, after the operation that caused them.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "updates/main_window_observer.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

// Handlers append each event to one list, so a test can check the order of the kinds as well as
// the values an event carries.
class WindowEventsTest : public WindowsTest {
 protected:
  WindowEventsTest() : WindowsTest(on_monitors("1920x1080,2880x1620@1.5")) {}

  std::vector<shell::WindowEventKind> watch(const std::string& label) {
    EXPECT_TRUE(window(label).on_window_event([this](const shell::WindowEvent& event) { seen_.push_back(event); }));
    return {};
  }
  std::vector<shell::WindowEventKind> kinds() const {
    std::vector<shell::WindowEventKind> kinds;
    for (const auto& event : seen_) kinds.push_back(event.kind);
    return kinds;
  }
  std::vector<shell::WindowEvent> seen_;  // touched on the event loop while the test thread waits
};

using Kind = shell::WindowEventKind;

// Four operations give five events. The rectangle change alone reports the move, the resize and
// the new scale, in that order, and setting the position the window already has reports nothing.
TEST_F(WindowEventsTest, GeometryChangesAreReportedWithTheNewGeometry) {
  watch("note_1");
  const auto note = window("note_1");
  ASSERT_TRUE(note.set_position(shell::PhysicalPosition{10, 20}));
  ASSERT_TRUE(note.set_size(shell::PhysicalSize{400, 300}));
  ASSERT_TRUE(note.set_outer_rect({{2500, 0}, {500, 400}}));  // onto the 1.5 monitor
  ASSERT_TRUE(note.set_position(shell::PhysicalPosition{2500, 0}));  // no change, no event
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Moved, Kind::Resized, Kind::Moved, Kind::Resized,
                                        Kind::ScaleFactorChanged}));
  EXPECT_EQ(seen_[1].size, (shell::PhysicalSize{400, 300}));
  // The scale event is the fifth, and it carries the new scale itself.
  EXPECT_EQ(seen_[4].scale_factor, 1.5);
  EXPECT_EQ(state("note_1").rect(), (shell::PhysicalRect{{2500, 0}, {500, 400}}));
}

TEST_F(WindowEventsTest, CloseAndDestroyReachHandlersOfTheWindowThatIsGone) {
  watch("note_1");
  // Returning true from this handler refuses the close, so close() answers false and the window
  // lives on until destroy().
  ASSERT_TRUE(window("note_1").on_close_requested([] { return true; }));  // keeps it open
  EXPECT_EQ(window("note_1").close(), false);
  ASSERT_TRUE(window("note_1").destroy());
  // There is just one CloseRequested, from close(): destroy() does not ask first. Destroyed still
  // reaches the handler although its window is gone.
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::CloseRequested, Kind::Destroyed}));
}

TEST_F(WindowEventsTest, TheDavoresCloseAndDestructionAreLogged) {
  ASSERT_TRUE(updates::register_main_window_observer(handle(), window("main")));
  ASSERT_TRUE(window("main").set_size(shell::PhysicalSize{900, 600}));  // not logged
  // Nothing refuses the close here, so this one call leads to both the request and the
  // destruction.
  ASSERT_TRUE(window("main").close());
  // The list is compared whole, which also proves that the resize before it left no record.
  EXPECT_EQ(diagnostic_events("main"), (std::vector<std::string>{"window_close_requested", "window_destroyed"}));
  EXPECT_EQ(diagnostics()[0]["details"], (core::Json{{"reason", "native_window_event"}}));
}

TEST_F(WindowEventsTest, OtherWindowOperationsOfTheShell) {
  const auto note = window("note_1");
  ASSERT_TRUE(note.maximize());
  // The query returns a result that may hold an error; the star reads the value inside.
  EXPECT_TRUE(*note.is_maximized());
  ASSERT_TRUE(note.unmaximize());
  EXPECT_FALSE(*note.is_maximized());
  const auto handle_1 = note.native_handle();
  const auto handle_2 = window("note_2").native_handle();
  // Both handles must be present before they are dereferenced below. They are nonzero and differ
  // between windows.
  ASSERT_TRUE(handle_1 && handle_2);
  EXPECT_NE(*handle_1, 0u);
  EXPECT_NE(*handle_1, *handle_2);
  ASSERT_TRUE(note.set_icon(shell::PhysicalSize{32, 32}));
  EXPECT_EQ(state("note_1").icon_size, (shell::PhysicalSize{32, 32}));
  ASSERT_TRUE(note.set_region(shell::RoundedRegion{10, 10, 4}));
  // An empty value takes the region away again, so the window is no longer clipped.
  ASSERT_TRUE(note.set_region(std::nullopt));
  EXPECT_FALSE(state("note_1").region);
  // A window whose minimum is larger is still placed as asked in one step.
  ASSERT_TRUE(note.set_min_size(shell::LogicalSize{300, 300}));
  ASSERT_TRUE(note.set_outer_rect({{0, 0}, {100, 100}}));
  EXPECT_EQ(state("note_1").size, (shell::PhysicalSize{100, 100}));
}

}  // namespace
}  // namespace velmora::windows::testing
