// The one-time hooks other subsystems run on a web view: a plug-in surface
// cut off from the native side, a workbench tab's settings and handlers, and
// history steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/web_view_hooks.hpp"

namespace velmora::platform {
namespace {

TEST(WebViewHooks, APluginSurfaceCannotTalkToTheNativeSide) {
  auto web_view = StandInWebView::make();
  ASSERT_TRUE(isolate_plugin_surface_webview(*web_view));
  EXPECT_FALSE(web_view->current_settings().web_message_enabled);
  EXPECT_FALSE(web_view->current_settings().host_objects_allowed);

  auto refusing = StandInWebView::make();
  refusing->fail("set_web_message_enabled", kWebViewUnspecifiedError);
  auto failed = isolate_plugin_surface_webview(*refusing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Unspecified error (0x80004005)");
  EXPECT_TRUE(refusing->current_settings().host_objects_allowed);  // no step after the failing one

  auto empty = StandInWebView::make();
  // The call succeeds but yields no settings object. That is still an error, though its text is
  // the one for code 0, so a caller must test the result and not the text.
  empty->answer_without_object("settings");
  EXPECT_EQ(isolate_plugin_surface_webview(*empty).error(),
            "The operation completed successfully. (0x00000000)");
  // A code without a known text comes out as the bare number, with no parentheses.
  EXPECT_EQ(web_view_error_text({0x80ABCDEF}), "0x80ABCDEF");
}

TEST(WebViewHooks, AWorkbenchTabIsLockedAtZoomOneWithItsHandlersInOrder) {
  std::vector<std::string> seen;
  // Each handler copies its name but refers to the one seen list, which therefore has to outlive
  // the tabs holding the handlers.
  const auto note = [&seen](std::string name) {
    return [&seen, name](const WebViewEvent&) { seen.push_back(name); };
  };
  const NewWindowFilter new_window = [&seen](const std::string&, bool) {
    seen.push_back("new-window");
    return false;
  };
  // The last three handlers are told apart by position alone, so a swapped pair would still
  // compile; the names they record reveal it.
  const WorkbenchTabHandlers handlers{new_window, note("starting"), note("source"), note("completed")};

  for (const bool offers_pinch : {true, false}) {
    auto tab = StandInWebView::make();
    tab->set_offers_pinch_zoom_setting(offers_pinch);
    // Starts away from 1.0, so that the value read below proves the setup changed it.
    ASSERT_TRUE(tab->set_zoom_factor(2.0));
    ASSERT_TRUE(configure_workbench_tab_webview(*tab, handlers)) << offers_pinch;
    const auto settings = tab->current_settings();
    EXPECT_EQ(settings.zoom_factor, 1.0);
    EXPECT_FALSE(settings.zoom_control_enabled);
    // Without a pinch setting on offer the setup must still succeed, and pinch zoom simply stays
    // on.
    EXPECT_EQ(settings.pinch_zoom_enabled, !offers_pinch);
    EXPECT_FALSE(settings.web_message_enabled);
    EXPECT_FALSE(settings.host_objects_allowed);
    EXPECT_FALSE(settings.default_script_dialogs_enabled);
    EXPECT_FALSE(settings.dev_tools_enabled);
    // The list is shared by both rounds; uncleared, the second would also hold the first round's
    // four names.
    seen.clear();
    for (auto kind : {WebViewEventKind::NavigationCompleted, WebViewEventKind::SourceChanged,
                      WebViewEventKind::NavigationStarting}) {
      tab->deliver({.kind = kind, .uri = "https://example.test/"});
    }
    EXPECT_FALSE(tab->request_new_window("https://example.test/popup"));
    EXPECT_EQ(seen, (std::vector<std::string>{"completed", "source", "starting", "new-window"}));
  }

  auto refusing = StandInWebView::make();
  refusing->fail("set_dev_tools_enabled", kWebViewInvalidArgument);
  EXPECT_EQ(configure_workbench_tab_webview(*refusing, handlers).error(),
            "The parameter is incorrect. (0x80070057)");
  // No handler is attached once a setting has failed, so the settings have to be applied first.
  EXPECT_EQ(refusing->event_handler_count(WebViewEventKind::NavigationStarting), 0u);
}

TEST(WebViewHooks, HistoryStepsIgnoreWhatCannotBeDone) {
  auto tab = StandInWebView::make();
  step_workbench_tab_history(*tab, TabHistoryStep::Back);  // nothing to go back to
  tab->navigate("https://a.test/");
  tab->navigate("https://b.test/");
  step_workbench_tab_history(*tab, TabHistoryStep::Back);
  EXPECT_EQ(tab->current_uri(), "https://a.test/");
  step_workbench_tab_history(*tab, TabHistoryStep::Forward);
  // The second step forward has no page to go to and must leave the tab on b.test.
  step_workbench_tab_history(*tab, TabHistoryStep::Forward);
  EXPECT_EQ(tab->current_uri(), "https://b.test/");
  // There is a page to go back to this time, but the call itself fails. The step returns nothing,
  // so the unchanged address is the only sign.
  tab->fail("go_back", kWebViewUnspecifiedError);
  step_workbench_tab_history(*tab, TabHistoryStep::Back);
  EXPECT_EQ(tab->current_uri(), "https://b.test/");
}

}  // namespace
}  // namespace velmora::platform
