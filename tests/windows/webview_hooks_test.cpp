// Watching a window's web view for failed rendering processes.
#include <gtest/gtest.h>

#include "platform/web_view_hooks.hpp"
#include "shell/desktop.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "windows_fixture.hpp"
#include "windows/webview_hooks.hpp"

namespace velmora::windows::testing {
namespace {

using platform::ProcessFailedArgs;
using platform::StandInWebView;

class ProcessFailureTest : public WindowsTest {
 protected:
  std::shared_ptr<StandInWebView> main_web_view() {
    // The cast gives null for a missing web view as well as for one of another type, so the single
    // check below covers both.
    auto web_view = std::dynamic_pointer_cast<StandInWebView>(desktop().webview("main"));
    if (!web_view) throw std::runtime_error("main has no stand-in web view");
    return web_view;
  }
  std::vector<core::Json> records(std::string_view event) const {
    std::vector<core::Json> found;
    for (const core::Json& record : diagnostics()) {
      if (record["event"] == event) found.push_back(record);
    }
    return found;
  }
  std::optional<diagnostics::ProcessFailure> last_failure() {
    // Taking the lock can fail, and then its error ends the test. The failure is copied out while
    // the lock is still held.
    auto health = handle().try_state<diagnostics::DiagnosticState>()->health.lock();
    if (!health) throw std::runtime_error(health.error());
    return (*health)->last_process_failure;
  }
};

TEST_F(ProcessFailureTest, ARendererCrashIsRecordedAndLogged) {
  install_process_failed_hook(handle(), "main");
  EXPECT_EQ(records("process_failed_hook_attached").size(), 1u);
  EXPECT_EQ(records("process_failed_hook_attached")[0]["details"], core::Json::object());

  // Moving the clock after the hook is attached makes the two times differ, so the check of
  // recorded_at shows that the time is read when the failure is reported.
  clock().advance(std::chrono::milliseconds(5));
  const ProcessFailedArgs crash{.kind = 1, .extended = true, .reason = 2, .exit_code = -1073741819};
  main_web_view()->report_process_failed(&crash);

  const auto failed = records("webview_process_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["windowLabel"], "main");
  // The whole object is compared, so an extra or missing key fails the test too. The exit code
  // must keep its sign.
  EXPECT_EQ(failed[0]["details"], (core::Json{{"classification", "renderer_process_exited"},
                                              {"exitCode", -1073741819},
                                              {"kind", 1},
                                              {"reason", 2}}));
  const auto failure = last_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, 1);
  EXPECT_EQ(failure->reason, 2);
  EXPECT_EQ(failure->exit_code, -1073741819);
  EXPECT_EQ(failure->recorded_at, clock().now_monotonic());

  // One report leaves two records: the failure itself and a snapshot of the window's state, whose
  // reason names the callback.
  const auto snapshot = records("process_failed_window_state");
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0]["details"]["reason"], "process_failed_callback");
}

TEST_F(ProcessFailureTest, WhatTheArgumentsDoNotTellIsNull) {
  install_process_failed_hook(handle(), "main");
  // With extended false, the reason 5 and the exit code 9 must not be used: both are expected as
  // null below.
  const ProcessFailedArgs older_runtime{.kind = 2, .extended = false, .reason = 5, .exit_code = 9};
  main_web_view()->report_process_failed(&older_runtime);
  // Each extended value stands alone: the reason is absent here, yet the exit code 3 is still
  // logged.
  const ProcessFailedArgs plugin{.kind = 7, .extended = true, .reason = std::nullopt, .exit_code = 3};
  main_web_view()->report_process_failed(&plugin);
  const ProcessFailedArgs unreadable{.kind = std::nullopt, .extended = false, .reason = {}, .exit_code = {}};
  main_web_view()->report_process_failed(&unreadable);
  main_web_view()->report_process_failed(nullptr);  // no arguments: nothing at all

  const auto failed = records("webview_process_failed");
  // Four reports leave three records, because the one with null arguments logs nothing.
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[0]["details"], (core::Json{{"classification", "renderer_unresponsive"},
                                              {"exitCode", nullptr},
                                              {"kind", 2},
                                              {"reason", nullptr}}));
  EXPECT_EQ(failed[1]["details"]["classification"], "other_process_failure");
  EXPECT_EQ(failed[1]["details"]["kind"], 7);
  EXPECT_EQ(failed[1]["details"]["exitCode"], 3);
  EXPECT_EQ(failed[2]["details"]["kind"], nullptr);
  EXPECT_EQ(failed[2]["details"]["classification"], "other_process_failure");
  // The third report replaced the plugin's failure although its kind could not be read, so the
  // kind is empty and not 7.
  EXPECT_FALSE(last_failure()->kind);
}

TEST_F(ProcessFailureTest, AHookThatCannotBeAttachedSaysWhere) {
  // Three attempts fail at different points. The first two, a refused handler and a missing core
  // object, share the stage "add_handler"; the third fails on the way to the web view and is
  // logged as "dispatch".
  main_web_view()->fail("add_process_failed_handler", platform::kWebViewUnspecifiedError);
  install_process_failed_hook(handle(), "main");
  main_web_view()->answer_without_object("core_web_view");
  install_process_failed_hook(handle(), "main");
  desktop().failures().fail("webview", "window system busy", "main");
  install_process_failed_hook(handle(), "main");

  const auto errors = records("process_failed_hook_error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0]["details"], (core::Json{{"stage", "add_handler"}}));
  EXPECT_EQ(errors[1]["details"], (core::Json{{"stage", "add_handler"}}));
  EXPECT_EQ(errors[2]["details"], (core::Json{{"stage", "dispatch"}}));
  EXPECT_EQ(main_web_view()->process_failed_handler_count(), 0u);
}

TEST(ProcessFailureClassification, NamesEachKnownKind) {
  // The position in the array is the kind, so the order of the names matters.
  const char* expected[] = {"browser_process_exited", "renderer_process_exited", "renderer_unresponsive",
                            "frame_renderer_exited",  "utility_process_exited",  "sandbox_helper_exited",
                            "gpu_process_exited",     "other_process_failure"};
  // Kinds 0 to 6 have names of their own; 7, the first number past them, already gets the general
  // name, as does -1.
  for (std::int32_t kind = 0; kind < 8; ++kind) EXPECT_EQ(classify_process_failure(kind), expected[kind]);
  EXPECT_EQ(classify_process_failure(-1), "other_process_failure");
}

}  // namespace
}  // namespace velmora::windows::testing
