// The plug-in surface: launch URL rules, opening it from the harness's answer
// to "plugin_ui_open" (isolated, filtered, replacing an earlier one), and
// workbench_plugin_surface placing, theming, hiding and closing it.
#include <gtest/gtest.h>

#include "harness/harness_state.hpp"
#include "harness/plugin_surface.hpp"
#include "harness_fixture.hpp"
#include "platform/web_view.hpp"
#include "shell/desktop.hpp"

namespace velmora::harness {
namespace {

using core::Json;
using testing::HarnessApp;

// Every launch URL here starts from this ticket, 43 characters long like each accepted one. The
// tests send such a URL as the host's answer to "plugin_ui_open", look at the window and web view
// that come of it, and then steer them with workbench_plugin_surface. The host must be scripted
// before the first opening, and the surface must be open before it can be selected, themed or
// placed.
const std::string kSurfaceTicket(43, 'T');
const std::string kSurfaceLaunch = "http://127.0.0.1:5173/davore-plugin-launch?ticket=" + kSurfaceTicket;

TEST(PluginLaunchUrl, OnlyTheLoopbackLaunchPageWithOneTicket) {
  EXPECT_TRUE(check_plugin_launch_url(kSurfaceLaunch));
  // Six characters and 37 more make the 43 again, this time with both letter cases, digits, "-"
  // and "_", and a port of one digit.
  EXPECT_TRUE(check_plugin_launch_url("http://127.0.0.1:9/davore-plugin-launch?ticket=aZ09-_" + std::string(37, 'x')));
  // Each entry departs from an accepted URL in one point, so a refusal can be pinned to that
  // point. Port 80 is the default of http, so naming it means the same origin as naming no port,
  // and both are refused.
  for (const std::string& refused : std::vector<std::string>{
           "https://127.0.0.1:5173/davore-plugin-launch?ticket=" + kSurfaceTicket,
           "http://localhost:5173/davore-plugin-launch?ticket=" + kSurfaceTicket,
           "http://127.0.0.1/davore-plugin-launch?ticket=" + kSurfaceTicket,
           "http://127.0.0.1:80/davore-plugin-launch?ticket=" + kSurfaceTicket,
           kSurfaceLaunch + "&more=1",
           "http://127.0.0.1:5173/davore-plugin-launch?ticket=" + kSurfaceTicket.substr(1),
           "http://127.0.0.1:5173/davore-plugin-launch?ticket=" + kSurfaceTicket.substr(1) + "!",
           kSurfaceLaunch + "#top",
           "http://127.0.0.1:5173/davore-plugin-launch/?ticket=" + kSurfaceTicket,
           "http://user@127.0.0.1:5173/davore-plugin-launch?ticket=" + kSurfaceTicket,
           "http://127.0.0.1:5173/davore-plugin-launch?other=" + kSurfaceTicket,
           "not a url",
       }) {
    const auto checked = check_plugin_launch_url(refused);
    // An ASSERT, because error() may only be read from a result that failed; an accepted entry
    // ends the test here.
    ASSERT_FALSE(checked) << refused;
    EXPECT_EQ(checked.error(), kInvalidLaunchUrlText) << refused;
  }
}

// Fixture that swaps the app's main window for one on a scaled monitor, so that logical and
// physical pixels differ and a forgotten conversion shows up in the bounds test. open() goes
// through the capabilities host, while surface() calls the window command directly.
class PluginSurface : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& desktop = h.app->handle().desktop();
    // The davore again, on a monitor scaled by 1.5.
    if (auto existing = desktop.window("main")) {
      // The old window has to go first, since the new one takes over its label "main".
      ASSERT_TRUE(existing->destroy());
    }
    auto monitors = shell::parse_monitor_layout("1920x1080@1.5+0+0");
    ASSERT_TRUE(monitors);
    // Set before the window is created, so that the window comes up on the scaled monitor.
    desktop.set_monitors(*monitors);
    shell::WindowOptions davore;
    davore.label = "main";
    davore.position = shell::LogicalPosition{100, 50};
    auto made = desktop.create_window(davore);
    ASSERT_TRUE(made) << made.error();
  }

  // The harness answers the coming "plugin_ui_open" requests with `results`,
  // in order (the host reads its script once, when it starts).
  void script_opens(const std::vector<Json>& results) {
    // Call this once, before the first open(), with a result for every opening that reaches the
    // host; results added after the host has started would not be read.
    Json answers = Json::array();
    for (const auto& result : results) answers.push_back({{"id", "$id"}, {"result", result}});
    h.runtime.script_answers({{"capabilities", answers}});
  }

  test::Answer open() {
    return h.app->call("desktop_harness_capability", {{"request", {{"operation", "plugin_ui_open"}}}});
  }

  // `window` is the label of the calling window, which the command checks as well as the request.
  test::Answer surface(Json request, const std::string& window = "main") {
    return h.app->call("workbench_plugin_surface", {{"request", std::move(request)}}, window);
  }

  // Null when no web view has the label, and also when it is of another type, so look at the
  // pointer before using it unless an opening has just succeeded.
  std::shared_ptr<platform::StandInWebView> web_view() {
    return std::dynamic_pointer_cast<platform::StandInWebView>(h.app->handle().desktop().webview(kPluginSurfaceLabel));
  }

  HarnessApp h;
};

TEST_F(PluginSurface, OpensIsolatedOnTheLaunchPage) {
  const std::string next = "http://127.0.0.1:6000/davore-plugin-launch?ticket=" + std::string(43, 'n');
  // The second result has another port and ticket, so the two pages can be told apart, and no
  // title, which an opening does not need.
  script_opens({{{"url", kSurfaceLaunch}, {"title", "demo"}}, {{"url", next}}});
  const auto opened = open();
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_EQ(opened.value, (Json{{"opened", true}}));
  const auto view = web_view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->current_uri(), kSurfaceLaunch);
  // With web messages and host objects both off, scripts in the plug-in's page have neither
  // channel to the native side.
  EXPECT_FALSE(view->current_settings().web_message_enabled);
  EXPECT_FALSE(view->current_settings().host_objects_allowed);
  EXPECT_TRUE(std::filesystem::is_directory(h.data.path() / kPluginSurfaceDataFolder));

  // Navigation is held to the origin of the launch URL: port 5174 is refused although only the
  // port differs, while another path on port 5173 passes, as does about:blank. New windows are
  // refused even for that origin.
  EXPECT_FALSE(view->navigate("https://elsewhere.test/"));
  EXPECT_FALSE(view->navigate("http://127.0.0.1:5174/davore-plugin-launch"));
  EXPECT_EQ(view->current_uri(), kSurfaceLaunch);
  EXPECT_TRUE(view->navigate("http://127.0.0.1:5173/panel/settings"));
  EXPECT_TRUE(view->navigate("about:blank"));
  EXPECT_FALSE(view->request_new_window("http://127.0.0.1:5173/popup"));

  // A second opening replaces the first surface.
  ASSERT_TRUE(open().ok);
  // `view` still owns the first web view, so the new one cannot reuse its address and the
  // comparison of pointers is sound.
  EXPECT_NE(web_view(), view);
  EXPECT_EQ(web_view()->current_uri(), next);
  const auto labels = h.app->handle().desktop().labels();
  EXPECT_EQ(std::ranges::count(labels, std::string(kPluginSurfaceLabel)), 1);
}

TEST_F(PluginSurface, ABadAnswerOpensNothing) {
  // One result for each opening below: no URL, a URL with the wrong scheme, and a good one that
  // gets as far as the web view.
  script_opens({{{"title", "demo"}},
                {{"url", "https://127.0.0.1:5173/davore-plugin-launch?ticket=" + kSurfaceTicket}},
                {{"url", kSurfaceLaunch}}});
  EXPECT_EQ(open().error(), "未收到插件界面地址");
  EXPECT_EQ(open().error(), kInvalidLaunchUrlText);
  auto& desktop = h.app->handle().desktop();
  EXPECT_FALSE(desktop.window(kPluginSurfaceLabel));
  // A surface that cannot be set up is closed again.
  desktop.failures().fail("webview", "web view unavailable", std::string(kPluginSurfaceLabel));
  // The URL is valid this time, so the error is the injected one, passed on to the caller word for
  // word.
  EXPECT_EQ(open().error(), "web view unavailable");
  EXPECT_FALSE(desktop.window(kPluginSurfaceLabel));
  // Cleared so that the next refusal can only come from the missing main window.
  desktop.failures().clear_all();
  ASSERT_TRUE(desktop.window("main")->destroy());
  // Called directly with an answer, as the three scripted results are used up.
  const auto without_davore = open_plugin_surface(h.app->handle(), {{"url", kSurfaceLaunch}});
  ASSERT_FALSE(without_davore);
  EXPECT_EQ(without_davore.error(), "主窗口已经关闭");
  EXPECT_FALSE(desktop.window(kPluginSurfaceLabel));
}

TEST_F(PluginSurface, CommandsNeedTheDavoreAndAnOpenSurface) {
  // With nothing open, hide and close answer null, while select and theme report that the surface
  // is closed.
  EXPECT_EQ(surface({{"operation", "hide"}}).value, nullptr);
  EXPECT_EQ(surface({{"operation", "close"}}).value, nullptr);
  EXPECT_EQ(surface({{"operation", "select"}, {"id", "a"}}).error(), "插件界面已经关闭");
  EXPECT_EQ(surface({{"operation", "theme"}, {"dark", true}}).error(), "插件界面已经关闭");
  // The same request from "main" was accepted above, so it is the calling window that is refused.
  EXPECT_EQ(surface({{"operation", "close"}}, "note_1").error(), "无效的插件界面请求");
  const std::string prefix = "invalid args `request` for command `workbench_plugin_surface`: ";
  // No surface is open here, yet these requests get the argument error: the request is decoded
  // before the surface is looked for.
  EXPECT_EQ(surface({{"operation", "open"}}).error(),
            prefix + "unknown variant `open`, expected one of `select`, `theme`, `bounds`, `hide`, `close`");
  EXPECT_EQ(surface({{"operation", "select"}}).error(), prefix + "missing field `id`");
  EXPECT_EQ(surface({{"operation", "theme"}}).error(), prefix + "missing field `dark`");
  EXPECT_EQ(surface({{"id", "a"}}).error(), prefix + "missing field `operation`");
}

TEST_F(PluginSurface, SelectAndThemeRunInThePage) {
  script_opens({{{"url", kSurfaceLaunch}}});
  ASSERT_TRUE(open().ok);
  // One character too many, an empty id, a space and a letter outside ASCII.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a b"), std::string("é")}) {
    EXPECT_EQ(surface({{"operation", "select"}, {"id", bad}}).error(), "无效的插件入口") << bad;
  }
  // The prefix has 25 characters, so 103 more reach the longest accepted length of 128; it also
  // uses each punctuation mark an id is tried with: "/", ":", ".", "@", "_" and "-".
  const std::string id = "plugin/Panel:1.main@v2_x-" + std::string(103, 'z');
  ASSERT_EQ(id.size(), 128u);
  ASSERT_TRUE(surface({{"operation", "select"}, {"id", id}}).ok);
  ASSERT_TRUE(surface({{"operation", "theme"}, {"dark", false}}).ok);
  ASSERT_TRUE(surface({{"operation", "theme"}, {"dark", true}, {"themeId", "ocean"}}).ok);
  // The list is compared whole, so it also proves that the four refused ids ran no script. A theme
  // request without a themeId reaches the page as null, not as a missing key.
  EXPECT_EQ(web_view()->executed_scripts(),
            (std::vector<std::string>{
                "window.dispatchEvent(new CustomEvent('davore-plugin-select', {detail:\"" + id + "\"}))",
                R"(window.dispatchEvent(new CustomEvent('davore-plugin-theme', {detail:{"mode":"light","themeId":null}})))",
                R"(window.dispatchEvent(new CustomEvent('davore-plugin-theme', {detail:{"mode":"dark","themeId":"ocean"}})))",
            }));
}

TEST_F(PluginSurface, BoundsPlaceItOverTheDavoreThenHideAndClose) {
  script_opens({{{"url", kSurfaceLaunch}}});
  ASSERT_TRUE(open().ok);
  const auto bounds = [&](double x, double y, double width, double height) {
    return surface({{"operation", "bounds"}, {"bounds", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}});
  };
  // In turn: a width below one pixel, a negative x, a y beyond 32,768 and a height of zero.
  for (const auto& bad : {std::array{0.0, 0.0, 0.5, 10.0}, std::array{-1.0, 0.0, 10.0, 10.0},
                          std::array{0.0, 32'768.5, 10.0, 10.0}, std::array{0.0, 0.0, 10.0, 0.0}}) {
    EXPECT_EQ(bounds(bad[0], bad[1], bad[2], bad[3]).error(), "浏览器区域尺寸无效");
  }
  ASSERT_TRUE(bounds(10, 20, 300, 200).ok);
  auto& desktop = h.app->handle().desktop();
  const auto client = desktop.window("main")->inner_position();
  ASSERT_TRUE(client);
  const auto placed = desktop.window(kPluginSurfaceLabel)->outer_rect();
  ASSERT_TRUE(placed);
  // Offsets count from the client area of the main window, not its outer frame, and are scaled by
  // 1.5: 10 and 20 become 15 and 30, and 300 by 200 becomes 450 by 300.
  EXPECT_EQ(placed->position, (shell::PhysicalPosition{client->x + 15, client->y + 30}));
  EXPECT_EQ(placed->size, (shell::PhysicalSize{450, 300}));
  // There is no operation for showing the surface; placing it has to leave it visible.
  EXPECT_TRUE(*desktop.window(kPluginSurfaceLabel)->is_visible());

  ASSERT_TRUE(surface({{"operation", "hide"}}).ok);
  EXPECT_FALSE(*desktop.window(kPluginSurfaceLabel)->is_visible());
  EXPECT_EQ(web_view()->current_uri(), kSurfaceLaunch);  // hidden, page kept
  ASSERT_TRUE(surface({{"operation", "close"}}).ok);
  EXPECT_FALSE(desktop.window(kPluginSurfaceLabel));
  // These bounds are well formed, so the error comes from the closed surface. After a hide the
  // window would still be there.
  EXPECT_EQ(surface({{"operation", "bounds"}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}).error(),
            "插件界面已经关闭");
}

}  // namespace
}  // namespace velmora::harness
