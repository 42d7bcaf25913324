// The davore's own window events in the diagnostics log.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "diagnostics/main_window_observer.hpp"
#include "diagnostics_fixture.hpp"

namespace velmora::diagnostics::testing {
namespace {

using MainWindowObserverTest = DiagnosticsTest;

// The resize comes after the observer is registered, so the exact list of two events also proves
// that it added none. The log is read right after close(), so both records must be written by the
// time it returns.
TEST_F(MainWindowObserverTest, TheDavoresCloseAndDestructionAreLogged) {
  ASSERT_TRUE(diagnostics::register_main_window_observer(handle(), window("main")));
  ASSERT_TRUE(window("main").set_size(shell::PhysicalSize{900, 600}));  // not logged
  ASSERT_TRUE(window("main").close());
  EXPECT_EQ(diagnostic_events("main"), (std::vector<std::string>{"window_close_requested", "window_destroyed"}));
  EXPECT_EQ(diagnostics()[0]["details"], (core::Json{{"reason", "native_window_event"}}));
}

}  // namespace
}  // namespace velmora::diagnostics::testing
