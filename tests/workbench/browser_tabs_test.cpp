// Tabs through the command: ids, operations, placement, the locked-down web
// view and the navigation events it reports.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "shell/virtual_desktop.hpp"
#include "workbench/workbench_commands.hpp"
#include "workbench_fixture.hpp"

namespace velmora::workbench::testing {
namespace {

// Without a display there is no page engine: a tab is never made, so no
// navigation, history step or read can answer as if a page had loaded.
TEST(WorkbenchWithoutDisplay, TabsFailInsteadOfPretendingToLoad) {
  // The directory is declared before the app, so it is removed only after the app is gone.
  test::TempDir data;
  shell::AppOptions options = test::small_options();
  options.app_data_dir = data.path();
  // Built without the fixture, whose desktop claims to show web pages; this app keeps the desktop
  // of the small options, so opening a tab has to fail.
  test::TestApp app(test::registry_of({&bind_workbench_commands}), std::move(options));
  const auto tab = [&](const core::Json& request) {
    return app.call("workbench_browser_tab", {{"tab", kTab}, {"request", request}});
  };
  EXPECT_EQ(tab({{"operation", "open"},
                 {"url", "http://127.0.0.1:9/"},
                 {"bounds", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}}})
                .error(),
            shell::kNoWebPagesText);
  // The refused open must leave no window behind, so the operations below find no tab and give the
  // closed-tab error.
  EXPECT_FALSE(app.app().desktop().window("workbench-browser-" + kTab));
  for (const char* operation : {"back", "forward", "reload"}) {
    EXPECT_EQ(tab({{"operation", operation}}).error(), "浏览器标签已关闭") << operation;
  }
  EXPECT_EQ(tab({{"operation", "navigate"}, {"url", "https://example.com/"}}).error(), "浏览器标签已关闭");
  EXPECT_EQ(app.call("workbench_browser_page_structure", {{"tab", kTab}, {"url", "https://example.com/"}}).error(),
            "浏览器标签已关闭");
}

TEST_F(WorkbenchTest, OnlyTheMainWindowDrivesTabsWithWellFormedIds) {
  // An id is 36 characters, each a hex digit of either case or a hyphen; the first row shows that
  // hyphens are not required. The bad rows have 3, 35 and 37 characters, then 36 with a letter
  // past f and 36 with a space.
  const std::vector<std::pair<std::string, bool>> ids = {
      {"0f8fad5bd9cb469fa16570867728950e1234", true},   // 36 hex digits
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"abc", false},
      {kTab.substr(1), false},
      {kTab + "0", false},
      {"g" + kTab.substr(1), false},
      {" " + kTab.substr(1), false},
  };
  for (const auto& [id, valid] : ids) {
    // Hiding a tab that does not exist succeeds, so the answer depends on the id alone and no tab
    // has to be opened first.
    const auto answer = tab({{"operation", "hide"}}, id);
    EXPECT_EQ(answer.ok, valid) << id;
    if (!valid) {
      EXPECT_EQ(answer.error(), "无效的浏览器标签") << id;
    }
  }
  // The id is valid here; the calling window is what gets refused, with the same text as a bad id.
  EXPECT_EQ(call("workbench_browser_tab", {{"tab", kTab}, {"request", {{"operation", "hide"}}}}, "note_1").error(),
            "无效的浏览器标签");
  const auto unknown = tab({{"operation", "print"}});
  // The message lists the accepted operations, so adding or renaming one changes this text.
  EXPECT_NE(unknown.error().find("unknown variant `print`, expected one of `open`, `navigate`, `bounds`, `hide`, "
                                 "`close`, `back`, `forward`, `reload`"),
            std::string::npos)
      << unknown.error();
  EXPECT_NE(tab({{"operation", "open"}, {"url", "https://example.com/"}}).error().find("missing field `bounds`"),
            std::string::npos);
}

TEST_F(WorkbenchTest, ATabSitsOverTheMainWindowInPhysicalPixels) {
  ASSERT_TRUE(open("https://example.com/", {{"x", 10.5}, {"y", 0}, {"width", 100.3}, {"height", 50}}).ok);
  auto& desktop = app_->app().desktop();
  // Tab bounds count from the main window's client area in logical pixels. At scale 1.5, x 10.5
  // becomes 15.75, rounded to 16, and the size 100.3 x 50 becomes 150 x 75.
  const auto client = desktop.window("main")->inner_position();
  const auto placed = desktop.window("workbench-browser-" + kTab)->state();
  ASSERT_TRUE(client && placed);
  EXPECT_EQ(placed->position, (shell::PhysicalPosition{client->x + 16, client->y + 0}));
  EXPECT_EQ(placed->size, (shell::PhysicalSize{150, 75}));
  EXPECT_TRUE(placed->visible);
  EXPECT_FALSE(placed->focused);
  auto view = web_view();
  // The window and the web view in it each hold a size and a visible flag, and both have to follow
  // an operation.
  EXPECT_EQ(view->current_settings().width, 150);
  EXPECT_EQ(view->current_settings().height, 75);
  EXPECT_EQ(view->current_uri(), "https://example.com/");

  // The array form, then hiding (twice) and showing again.
  ASSERT_TRUE(tab({{"operation", "bounds"}, {"bounds", {2, 4, 20, 10}}}).ok);
  // The four numbers are x, y, width and height; 20 x 10 at scale 1.5 gives 30 x 15.
  EXPECT_EQ(desktop.window("workbench-browser-" + kTab)->state()->size, (shell::PhysicalSize{30, 15}));
  ASSERT_TRUE(tab({{"operation", "hide"}}).ok);
  ASSERT_TRUE(tab({{"operation", "hide"}}).ok);
  EXPECT_FALSE(desktop.window("workbench-browser-" + kTab)->state()->visible);
  EXPECT_FALSE(view->current_settings().visible);
  EXPECT_EQ(tab({{"operation", "bounds"}, {"bounds", {0, 0, 0, 10}}}).error(), "浏览器区域尺寸无效");
}

TEST_F(WorkbenchTest, OperationsOnTabsThatDoNotExistOrAlreadyDo) {
  // Hide and close on a missing tab succeed with null, so a caller may repeat them; the other
  // operations here need an open tab and report it as closed.
  for (const char* quiet : {"hide", "close"}) EXPECT_TRUE(tab({{"operation", quiet}}).value.is_null()) << quiet;
  for (const char* op : {"back", "forward", "reload"}) EXPECT_EQ(tab({{"operation", op}}).error(), "浏览器标签已关闭");
  EXPECT_EQ(tab({{"operation", "navigate"}, {"url", "https://example.com/"}}).error(), "浏览器标签已关闭");
  EXPECT_EQ(tab({{"operation", "bounds"}, {"bounds", {0, 0, 10, 10}}}).error(), "浏览器标签已关闭");

  auto& desktop = app_->app().desktop();
  EXPECT_EQ(open("ftp://example.com/").error(), "请输入有效的 HTTP 或 HTTPS 网址");
  EXPECT_EQ(open("https://example.com/", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}}).error(),
            "浏览器区域尺寸无效");
  EXPECT_FALSE(desktop.window("workbench-browser-" + kTab));  // the failed open left nothing

  ASSERT_TRUE(open("https://example.com/").ok);
  // A second open under the same id is refused and does not navigate, so the first page must still
  // be shown.
  EXPECT_EQ(open("https://other.example/").error(), "浏览器标签已经打开");
  EXPECT_EQ(web_view()->current_uri(), "https://example.com/");
  EXPECT_TRUE(tab({{"operation", "back"}}).ok);  // nothing to go back to but the start page
  ASSERT_TRUE(tab({{"operation", "close"}}).ok);
  EXPECT_FALSE(desktop.window("workbench-browser-" + kTab));
}

TEST_F(WorkbenchTest, TheTabIsLockedDown) {
  ASSERT_TRUE(open("https://example.com/").ok);
  auto view = web_view();
  const auto settings = view->current_settings();
  EXPECT_FALSE(settings.zoom_control_enabled || settings.pinch_zoom_enabled || settings.web_message_enabled ||
               settings.host_objects_allowed || settings.default_script_dialogs_enabled || settings.dev_tools_enabled);
  // These calls go to the view directly, past the command's own address check, so the tab's
  // navigation filter has to refuse them. That filter admits about:blank, which the address check
  // refuses.
  on_loop([&] {
    EXPECT_FALSE(view->navigate("file:///etc/passwd"));
    EXPECT_FALSE(view->navigate("https://asset.localhost/x"));
    EXPECT_TRUE(view->navigate("about:blank"));
  });
  EXPECT_FALSE(view->request_download("https://example.com/file.zip"));
  EXPECT_FALSE(view->request_new_window("https://example.com/popup", false));
  EXPECT_TRUE(view->request_new_window("https://example.com/popup", true));
  ASSERT_EQ(view->initialization_scripts().size(), 1u);
  EXPECT_NE(view->initialization_scripts()[0].find("text/uri-list"), std::string::npos);
}

TEST_F(WorkbenchTest, NavigationsAreReportedAsTheyStartAndEnd) {
  ASSERT_TRUE(open("https://Example.com").ok);
  const auto loading = core::Json{{"tab", kTab}, {"url", "https://example.com/"}, {"loading", true},
                                  {"committed", false}, {"error", nullptr}};
  const auto loaded = core::Json{{"tab", kTab}, {"url", "https://example.com/"}, {"loading", false},
                                 {"committed", true}, {"error", nullptr}};
  EXPECT_EQ(payloads("workbench-browser-navigation"), (std::vector<core::Json>{loading, loaded}));

  auto view = web_view();
  using platform::WebViewEventKind;
  // An unresolvable host; the page still shows the last address.
  on_loop([&] {
    // Opening gave events 0 and 1. The starts of 90 and 91 add 2 and 3, the end of 90 adds none
    // since 91 has replaced it, the end of 91 is event 4, and navigation 92 adds 5 and 6: seven in
    // all.
    view->deliver(
        {.kind = WebViewEventKind::NavigationStarting, .uri = "https://nowhere.invalid/", .navigation_id = 90});
    view->deliver({.kind = WebViewEventKind::NavigationStarting, .uri = "https://newer.example/", .navigation_id = 91});
    view->deliver({.kind = WebViewEventKind::NavigationCompleted, .uri = "", .navigation_id = 90, .success = false,
                   .web_error_status = 13});  // an older navigation: nothing
    view->deliver({.kind = WebViewEventKind::SourceChanged, .uri = ""});  // not committed: nothing
    view->deliver({.kind = WebViewEventKind::NavigationCompleted, .uri = "", .navigation_id = 91, .success = false,
                   .web_error_status = 13});
    view->deliver({.kind = WebViewEventKind::NavigationStarting, .uri = "https://c.example/", .navigation_id = 92});
    view->deliver({.kind = WebViewEventKind::NavigationCompleted, .uri = "", .navigation_id = 92, .success = false,
                   .web_error_status = 14});
  });
  auto events = payloads("workbench-browser-navigation");
  ASSERT_EQ(events.size(), 7u);
  // The failure carries the address the page still shows, not the one that failed, and committed
  // stays false.
  EXPECT_EQ(events[4], (core::Json{{"tab", kTab}, {"url", "https://example.com/"}, {"loading", false},
                                   {"committed", false}, {"error", "无法解析这个网址"}}));
  // Status 14 has no message of its own, so the tab falls back to this general text.
  EXPECT_EQ(events[6]["error"], "网页导航未完成，请重新加载");

  // An in-page address change of a loaded page.
  ASSERT_TRUE(tab({{"operation", "navigate"}, {"url", "https://example.com/list"}}).ok);
  // The command's navigation just before leaves a committed page, without which the address change
  // would be ignored as above.
  on_loop([&] { view->navigate("https://example.com/list#item"); });
  // Counted after the view has navigated, so that only the event from SourceChanged is measured.
  const auto before = payloads("workbench-browser-navigation").size();
  on_loop([&] { view->deliver({.kind = WebViewEventKind::SourceChanged, .uri = ""}); });
  events = payloads("workbench-browser-navigation");
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back()["url"], "https://example.com/list#item");
  EXPECT_EQ(events.back()["committed"], true);
  EXPECT_EQ(events.back()["loading"], false);
}

}  // namespace
}  // namespace velmora::workbench::testing
