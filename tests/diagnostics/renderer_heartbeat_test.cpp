// The heartbeat monitor of the davore, on the manual clock.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "diagnostics/renderer_heartbeat.hpp"
#include "diagnostics_fixture.hpp"

namespace velmora::diagnostics::testing {
namespace {

using namespace std::chrono_literals;

class RendererHeartbeatTest : public DiagnosticsTest {
 protected:
  // Started on the event loop, where the later looks also run as advance() moves the clock.
  void start() {
    on_loop([&] { diagnostics::start_renderer_heartbeat(handle()); });
  }
  // What a sample of the page would leave in the state.
  void page_reported(bool page_visible) {
    // Writes the three fields directly, so no record is added and the tests see only what the
    // monitor itself logs.
    auto* state = handle().try_state<diagnostics::DiagnosticState>();
    ASSERT_NE(state, nullptr);
    auto health = state->health.lock();
    ASSERT_TRUE(health);
    (*health)->page_visible = page_visible;
    (*health)->last_heartbeat_at = clock().now_monotonic();
    (*health)->stall_suspected = false;
  }
  // Goes in 5 s steps, not one jump, so the loop runs at each step and the monitor can look at
  // every interval.
  void cycles(int count) {
    for (int i = 0; i < count; ++i) advance(5s);
  }
};

// The first look comes at exactly 5 s and is recorded although there is no earlier state to differ
// from. Later looks write only when something changed, as the show() does here.
TEST_F(RendererHeartbeatTest, VisibilityChangesAreRecordedFromTheFirstLook) {
  start();
  advance(4999ms);
  EXPECT_TRUE(diagnostics().empty());
  advance(1ms);
  ASSERT_EQ(diagnostic_events(), std::vector<std::string>{"native_visibility"});
  EXPECT_EQ(diagnostics()[0]["details"],
            (core::Json{{"minimized", false}, {"reason", "observed_native_state"}, {"visible", false}}));
  cycles(2);
  EXPECT_EQ(diagnostics().size(), 1u);  // nothing changed
  ASSERT_TRUE(window("main").show());
  cycles(1);
  EXPECT_EQ(diagnostics().back()["details"]["visible"], true);
}

// After the extra second the loop runs at 11, 16 and so on up to 36 s. At 31 s the page has been
// silent for 26 s, at 36 s for 31 s, which gives gapMs 31000. Another 15 s of silence adds no
// second record.
TEST_F(RendererHeartbeatTest, ASilentVisiblePageIsSuspectedOnce) {
  ASSERT_TRUE(window("main").show());
  start();
  cycles(1);              // visible from 5 s
  page_reported(true);    // last sample at 5 s
  advance(1s);
  cycles(6);              // 36 s: visible 31 s, silent 31 s
  const auto records = diagnostics();
  ASSERT_EQ(diagnostic_events().back(), "heartbeat_gap");
  EXPECT_EQ(records.back()["details"], (core::Json{{"classification", "suspected_renderer_stall"},
                                                   {"gapMs", 31000},
                                                   {"minimized", false},
                                                   {"visible", true}}));
  EXPECT_EQ(records.back()["context"]["rendererStatus"], "suspected_renderer_stall");
  cycles(3);
  EXPECT_EQ(diagnostics().size(), records.size());  // once only
}

// Each part removes one condition for a stall. First the window is shown but the page says it is
// hidden, for 40 s; then the page says visible but the window is minimised, for 40 s. At the end
// the last sample is 60 s old, but the window has been back for only 20 s, so its visible time
// must count from its return.
TEST_F(RendererHeartbeatTest, NoStallWhileMinimisedHiddenOrRecentlyShown) {
  ASSERT_TRUE(window("main").show());
  start();
  page_reported(false);  // the page said it was hidden
  cycles(8);
  ASSERT_TRUE(window("main").minimize());
  page_reported(true);
  cycles(8);
  ASSERT_TRUE(window("main").unminimize());  // visible again only from now
  cycles(4);
  for (const auto& event : diagnostic_events()) EXPECT_NE(event, "heartbeat_gap");
}

// The look after the destruction writes window_missing, and the 15 s that follow add nothing, so
// the monitor has stopped and does not report the loss at each interval.
TEST_F(RendererHeartbeatTest, TheMonitorEndsWhenTheDavoreIsGone) {
  start();
  cycles(1);
  ASSERT_TRUE(window("main").destroy());
  cycles(1);
  EXPECT_EQ(diagnostic_events(), (std::vector<std::string>{"native_visibility", "window_missing"}));
  EXPECT_EQ(diagnostics().back()["details"], (core::Json{{"reason", "native_monitor"}}));
  cycles(3);
  EXPECT_EQ(diagnostics().size(), 2u);
}

}  // namespace
}  // namespace velmora::diagnostics::testing
