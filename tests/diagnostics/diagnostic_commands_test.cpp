// The page's samples and window commands, on the manual clock.
#include "diagnostics/diagnostic_commands.hpp"

#include <gtest/gtest.h>

#include "core/json/decode.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "diagnostics_fixture.hpp"

namespace velmora::diagnostics::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Both state helpers lock the health value of DiagnosticState, the same one the recorder updates,
// so tests can check or prepare it between samples.
class DiagnosticCommandsTest : public DiagnosticsTest {
 protected:
  // The text goes through the real decoder first. A failed ASSERT leaves only this helper, so the
  // calling test carries on without a record. on_loop waits for the recording to finish, so log
  // and state can be read as soon as this returns.
  void sample(const std::string& text, const std::string& label = "main") {
    auto decoded = core::decode_json_text<RendererSample>(text);
    ASSERT_TRUE(decoded) << decoded.error();
    on_loop([&] { record_renderer_diagnostic(handle(), window(label), *decoded); });
  }
  // Returns a copy, and the lock ends with the call. A later sample does not change a copy already
  // taken, so call this again after each sample.
  RendererHealth health() {
    auto health = handle().try_state<DiagnosticState>()->health.lock();
    EXPECT_TRUE(health);
    return **health;
  }
  // The change runs while the lock is held, so it must not call health(), which takes the same
  // lock.
  void with_health(const std::function<void(RendererHealth&)>& change) {
    auto health = handle().try_state<DiagnosticState>()->health.lock();
    ASSERT_TRUE(health);
    change(**health);
  }
};

TEST_F(DiagnosticCommandsTest, RefusedSamples) {
  // In order: an unknown key, no event, an unknown event, a negative and a fractional line, a
  // column one past the largest 32-bit unsigned value (4294967295), null for a flag and for a
  // list, and a repeated key.
  for (const char* text : {
           R"({"event":"heartbeat","extra":1})",
           R"({"pageVisible":true})",
           R"({"event":"blink"})",
           R"({"event":"frontend_error","line":-1})",
           R"({"event":"frontend_error","line":1.5})",
           R"({"event":"frontend_error","column":4294967296})",
           R"({"event":"heartbeat","pageVisible":null})",
           R"({"event":"heartbeat","workflowRunIds":null})",
           R"({"event":"heartbeat","event":"zoom"})",
       }) {
    EXPECT_FALSE(core::decode_json_text<RendererSample>(text)) << text;
  }
  // Null is accepted for the line and reads as absent, whereas the loop above shows it refused for
  // pageVisible and workflowRunIds. Left-out fields decode to empty values.
  auto bare = core::decode_json_text<RendererSample>(R"({"event":"heartbeat","line":null})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->page_visible);
  EXPECT_TRUE(bare->workflow_run_ids.empty());
  EXPECT_FALSE(bare->line);
}

// On the test's clock: written at 0 s, dropped at 10 s, written at 20 s for its long tasks,
// dropped at 40 s, written at 50 s. The visibility sample also comes at 50 s and is written, so
// the hold-back does not cover it.
TEST_F(DiagnosticCommandsTest, HeartbeatsAreHeldBackForThirtySecondsAfterAnyWrittenSample) {
  sample(R"({"event":"heartbeat"})");
  advance(10s);
  sample(R"({"event":"heartbeat"})");
  advance(10s);
  sample(R"({"event":"heartbeat","longTaskCount":3})");  // written at once, restarts the hold-back
  advance(20s);
  sample(R"({"event":"heartbeat"})");                    // 20 s after the long-task one
  advance(10s);
  sample(R"({"event":"heartbeat"})");                    // 30 s after it
  sample(R"({"event":"visibility","pageVisible":true})");
  EXPECT_EQ(diagnostic_events(), (std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat", "page_visibility"}));
  EXPECT_EQ(diagnostics()[1]["details"]["longTaskCount"], 3);
  EXPECT_EQ(diagnostics()[3]["details"]["pageVisible"], true);
}

TEST_F(DiagnosticCommandsTest, ErrorNamesPassOnlyWhenKnown) {
  // Matching is case-sensitive: "TypeError" passes, "typeerror" becomes null. An unknown name
  // costs only that field; the record is still written with its line.
  const std::string long_name(500, 'E');
  for (const auto& [name, written] : std::vector<std::pair<std::string, Json>>{
           {"TypeError", "TypeError"}, {"typeerror", nullptr}, {"MyAppError", nullptr}, {long_name, nullptr}}) {
    sample(Json{{"event", "frontend_error"}, {"errorName", name}, {"line", 7}}.dump());
    const Json details = diagnostics().back()["details"];
    EXPECT_EQ(details["errorName"], written) << name;
    EXPECT_EQ(details["line"], 7);
    EXPECT_EQ(details["column"], nullptr);
  }
}

TEST_F(DiagnosticCommandsTest, StateFollowsTheSamples) {
  // Twenty ids go in and sixteen stay: "runa1", stripped of its space, slash and accented letter,
  // then r0 to r14. The last one kept, not the last one sent, becomes last_workflow_run_id.
  Json ids = Json::array();
  ids.push_back("run a/é1");
  for (int i = 0; i < 19; ++i) ids.push_back("r" + std::to_string(i));
  const std::int64_t now = clock().now_unix_millis();
  // A zoom time 10 s ahead of the clock is discarded, while the one 3 s ahead in the next sample
  // is kept.
  sample(Json{{"event", "workflow_start"}, {"workflowRunIds", ids}, {"lastZoomAt", now + 10'000}}.dump());
  RendererHealth state = health();
  ASSERT_EQ(state.workflow_run_ids.size(), 16u);
  EXPECT_EQ(state.workflow_run_ids.front(), "runa1");
  EXPECT_EQ(state.last_workflow_run_id, "r14");
  EXPECT_FALSE(state.last_zoom_at);
  EXPECT_EQ(diagnostics().back()["context"]["lastZoomAt"], nullptr);

  // This sample carries no workflowRunIds, and that empties the list instead of leaving the
  // earlier one in place.
  sample(Json{{"event", "zoom"}, {"lastZoomAt", now + 3'000}, {"zoomLayerPromotion", true}}.dump());
  state = health();
  EXPECT_EQ(state.last_zoom_at, static_cast<std::uint64_t>(now + 3'000));
  EXPECT_TRUE(state.zoom_layer_promotion);
  EXPECT_TRUE(state.workflow_run_ids.empty());
  EXPECT_EQ(state.last_workflow_run_id, "r14");  // kept when the list empties
}

TEST_F(DiagnosticCommandsTest, RecoveryAfterAStallAndAfterARendererExit) {
  sample(R"({"event":"heartbeat"})");
  // Sets up both conditions at once, so the next heartbeat shows which of them it ends. The
  // failure is of kind 1, reason 0, exit code 9.
  with_health([&](RendererHealth& h) {
    h.stall_suspected = true;
    h.last_process_failure = ProcessFailure{1, 0, 9, clock().now_monotonic()};
  });
  // 20 s is inside the 30 s hold-back, so a plain heartbeat would leave no record here. The same
  // 20 s come back as gapMs 20000.
  advance(20s);
  sample(R"({"event":"heartbeat"})");  // held back, but the recovery is written
  auto events = diagnostic_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back(), "heartbeat_recovered");
  EXPECT_EQ(diagnostics().back()["details"], (Json{{"gapMs", 20000}}));
  // A heartbeat ends the stall but not the exit status; the renderer_ready sample below does that.
  EXPECT_EQ(diagnostics().back()["context"]["rendererStatus"], "renderer_or_browser_exited");

  sample(R"({"event":"renderer_ready"})");
  EXPECT_EQ(diagnostics().back()["context"]["rendererStatus"], "heartbeat_observed");
}

// The sample would set both fields if it came from "main", so the empty values show that the label
// is checked before the state is touched.
TEST_F(DiagnosticCommandsTest, OtherWindowsAreIgnored) {
  sample(R"({"event":"renderer_ready","pageVisible":true})", "note_1");
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_FALSE(health().last_heartbeat_at);
  EXPECT_FALSE(health().page_visible);
}

}  // namespace
}  // namespace velmora::diagnostics::testing
