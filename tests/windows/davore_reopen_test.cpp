// Bringing the davore back: reopen, the start-up rescue, a second launch and the tray.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "windows/davore_reopen.hpp"
#include "windows/system_notifications.hpp"
#include "windows/tray_menu.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

using namespace std::chrono_literals;

// Runs reopen_davore on the loop and reads back its three traces: window state, events and
// diagnostic records.
class DavoreReopenTest : public WindowsTest {
 protected:
  void reopen(std::string_view reason) {
    on_loop([&] { reopen_davore(handle(), reason); });
  }
  // The events of the reopen records, with their reasons checked on the way.
  std::vector<std::string> reopen_records(std::string_view reason) {
    // Records of other operations are skipped by prefix. Each reopen record still held must carry
    // the given reason, so a test that reopens for two different reasons has to look at
    // diagnostics().back() for the later one.
    std::vector<std::string> names;
    for (const core::Json& record : diagnostics()) {
      const std::string event = record["event"].get<std::string>();
      if (!event.starts_with("main_reopen_")) continue;
      EXPECT_EQ(record["details"]["reason"], reason) << event;
      names.push_back(event);
    }
    return names;
  }
};

TEST_F(DavoreReopenTest, AHiddenMinimisedClickThroughDavoreComesBackFocused) {
  // Opening and closing first uses up the first opening and leaves the davore hidden. The steps
  // after it stack up every state that a reopen has to undo.
  ASSERT_TRUE(call("open_davore", {{"width", 400}, {"height", 300}}).ok);
  ASSERT_TRUE(call("close_davore").ok);
  const auto main = window("main");
  ASSERT_TRUE(main.minimize());
  ASSERT_TRUE(main.set_ignore_cursor_events(true));
  shell_state().davore.anti_touch_lock = true;
  clear_events();

  reopen("second_instance_launch");
  const auto davore = state("main");
  EXPECT_TRUE(davore.visible);
  EXPECT_FALSE(davore.minimized);
  EXPECT_TRUE(davore.focused);
  EXPECT_FALSE(davore.ignore_cursor_events);
  EXPECT_FALSE(shell_state().davore.anti_touch_lock);
  EXPECT_EQ(events(), (std::vector<std::string>{"davore-opened", "force-rescue"}));
  // The order matters here: the layout is settled before the window is touched, and cursor input
  // is restored between the before and after records.
  EXPECT_EQ(reopen_records("second_instance_launch"),
            (std::vector<std::string>{"main_reopen_requested", "main_reopen_davore_layout", "main_reopen_before",
                                      "main_reopen_cursor_input", "main_reopen_after", "main_reopen_completed"}));
  EXPECT_EQ(diagnostics().back()["details"]["ok"], true);
}

TEST_F(DavoreReopenTest, ReopeningAsksForTheCurrentSizeWhenItIsLargeEnough) {
  ASSERT_TRUE(call("open_davore", {{"width", 400}, {"height", 300}}).ok);
  const struct {
    shell::PhysicalSize current;
    shell::PhysicalSize reopened;
  } cases[] = {
      {{1000, 700}, {1000, 700}},
      {{600, 900}, {880, 800}},  // too narrow: the fresh 400 x 800, widened to 880
  };
  for (const auto& c : cases) {
    // Opening sets a minimum size of 880 x 560. It is lifted so that the case can give the window
    // a width of 600.
    ASSERT_TRUE(window("main").set_min_size(std::nullopt));
    ASSERT_TRUE(window("main").set_size(c.current));
    // The davore is hidden again so that the reopen has to choose a size for showing it and not
    // merely keep a visible window.
    ASSERT_TRUE(call("close_davore").ok);
    reopen("tray_open_menu");
    EXPECT_EQ(state("main").size, c.reopened);
  }
}

TEST_F(DavoreReopenTest, ADavoreOnNoScreenMovesToThePrimaryWorkArea) {
  ASSERT_TRUE(call("open_davore", {{"width", 400}, {"height", 300}}).ok);
  // Its monitor was unplugged: the davore lies right of every work area.
  ASSERT_TRUE(call("set_main_workbench_active", {{"active", true}}).ok);  // keeps the position on show
  // The work area covers x from 0 to 1919, so a left edge at 1920 shares no pixel with it.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{1920, 100}));
  reopen("second_instance_launch");
  EXPECT_EQ(state("main").position, (shell::PhysicalPosition{0, 0}));
  const auto records = reopen_records("second_instance_launch");
  EXPECT_NE(std::ranges::find(records, "main_reopen_repositioned"), records.end());

  // Overlapping a work area by one pixel is on screen.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{1919, 100}));
  reopen("tray_left_click");
  EXPECT_EQ(state("main").position, (shell::PhysicalPosition{1919, 100}));
}

TEST_F(DavoreReopenTest, AFailedUnminimiseSkipsTheWindowStepsButNotTheEnd) {
  // The failure is injected for the main window alone. The cursor step is then skipped, yet the
  // completed record, now with ok false, and the force-rescue event still come last.
  desktop().failures().fail("unminimize", "stuck", "main");
  reopen("tray_open_menu");
  const auto records = reopen_records("tray_open_menu");
  EXPECT_EQ(std::ranges::find(records, "main_reopen_cursor_input"), records.end());
  EXPECT_EQ(records.back(), "main_reopen_completed");
  EXPECT_EQ(diagnostics().back()["details"]["ok"], false);
  EXPECT_EQ(events().back(), "force-rescue");
}

TEST_F(DavoreReopenTest, WithoutTheDavoreTheRecordsSaySoAndTheRescueEventStillGoes) {
  ASSERT_TRUE(window("main").destroy());
  reopen("startup_davore_rescue");
  // The records stop at the missing window, with no completed record. The layout record, at index
  // 1, already carries ok false, and no davore-opened event is sent.
  EXPECT_EQ(reopen_records("startup_davore_rescue"),
            (std::vector<std::string>{"main_reopen_requested", "main_reopen_davore_layout", "main_reopen_window_missing"}));
  EXPECT_EQ(diagnostics()[1]["details"]["ok"], false);
  EXPECT_EQ(events(), std::vector<std::string>{"force-rescue"});
}

TEST_F(DavoreReopenTest, ReopeningEndsTheLocksSoACloseRightAfterHides) {
  // Arms the start-up lock, under which close_davore answers ok but keeps the davore open.
  // Visibility is therefore what proves that the reopen ended the lock.
  on_loop([&] { arm_startup_holds(handle(), false); });
  reopen("tray_left_click");
  ASSERT_TRUE(call("close_davore").ok);
  EXPECT_FALSE(state("main").visible);
}

TEST_F(DavoreReopenTest, TheRescueReopensAHiddenDavoreAfterItsDelay) {
  on_loop([&] {
    arm_startup_holds(handle(), false);
    start_startup_davore_rescue(handle());
  });
  // The delay is 1800 ms; the two steps stop one millisecond short of it and then reach it.
  advance(1799ms);
  EXPECT_FALSE(state("main").visible);
  advance(1ms);
  EXPECT_TRUE(state("main").visible);
  EXPECT_FALSE(reopen_records("startup_davore_rescue").empty());
}

TEST_F(DavoreReopenTest, TheRescueWaitsOutAnUnconsumedPostInstallHold) {
  // With the hold still pending, the rescue at 1800 ms does not show the davore. It waits another
  // 8200 ms, so 1800 + 8199 is one short, and at 10 seconds in all it drops the hold and reopens.
  shell_state().davore.post_install_launch_pending = true;
  on_loop([&] { start_startup_davore_rescue(handle()); });
  advance(1800ms);
  advance(8199ms);
  EXPECT_FALSE(state("main").visible);
  EXPECT_TRUE(shell_state().davore.post_install_launch_pending);
  advance(1ms);
  EXPECT_FALSE(shell_state().davore.post_install_launch_pending);
  EXPECT_TRUE(state("main").visible);
}

TEST_F(DavoreReopenTest, TheRescueLeavesAVisibleDavoreAndTheAntiTouchLockAlone) {
  on_loop([&] { start_startup_davore_rescue(handle()); });
  // The lock is set after the rescue was started, so it has to be read when the delay ends and not
  // when the timer is armed.
  shell_state().davore.anti_touch_lock = true;
  advance(2s);
  EXPECT_FALSE(state("main").visible);
  EXPECT_TRUE(diagnostic_events().empty());

  shell_state().davore.anti_touch_lock = false;
  ASSERT_TRUE(call("open_davore", {{"width", 400}, {"height", 300}}).ok);
  // Opening writes records of its own, so the rescue is measured against the count taken after it.
  const auto before = diagnostic_events().size();
  on_loop([&] { start_startup_davore_rescue(handle()); });
  advance(2s);
  EXPECT_EQ(diagnostic_events().size(), before);
}

TEST_F(DavoreReopenTest, ASecondLaunchReopensWithItsReason) {
  // The arguments include the program path at index 0, and with nothing after it the launch counts
  // as a plain one.
  on_loop([&] { reopen_after_later_launch(handle(), {"/opt/velmora/velmora"}); });
  EXPECT_TRUE(state("main").visible);
  EXPECT_FALSE(reopen_records("second_instance_launch").empty());
  // An activation with a fourth argument is a plain second launch.
  on_loop([&] {
    reopen_after_later_launch(handle(), {"/opt/velmora/velmora", "--notification-open-canvas",
                                         "com.velmora.app.canvas-notification://open/c1", "extra"});
  });
  EXPECT_EQ(diagnostics().back()["details"]["reason"], "second_instance_launch");
  // Nothing was stored, so the refused activation cannot surface later.
  EXPECT_EQ(call("take_canvas_notification_activation").value, nullptr);
}

TEST_F(DavoreReopenTest, ASecondLaunchFromACanvasNotificationTellsTheDavoreFirst) {
  on_loop([&] {
    // Exactly three arguments make an activation: program, flag and address. The canvas id is the
    // part after "open/", here canvas-42.
    reopen_after_later_launch(handle(), {"/opt/velmora/velmora", "--notification-open-canvas",
                                         "com.velmora.app.canvas-notification://open/canvas-42"});
  });
  const auto seen = events();
  // Guards front() and back(), which need a non-empty list. Only the ends are compared, since the
  // reopen sends events of its own in between.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "main:notification-open-canvas");
  EXPECT_EQ(seen.back(), "force-rescue");
  EXPECT_FALSE(reopen_records("canvas_notification").empty());
  // The stored id is handed out once and only to the main window. A note gets null without using
  // it up, the main window then receives it, and a second request finds nothing.
  EXPECT_EQ(call("take_canvas_notification_activation", core::Json::object(), "note_1").value, nullptr);
  EXPECT_EQ(call("take_canvas_notification_activation").value, "canvas-42");
  EXPECT_EQ(call("take_canvas_notification_activation").value, nullptr);
}

TEST_F(DavoreReopenTest, TheTrayReopensThemesAndQuits) {
  // The theme item only sends an event for the page to act on; the davore stays hidden.
  on_loop([&] { handle_tray_menu_event(handle(), "toggle_theme"); });
  EXPECT_EQ(events(), std::vector<std::string>{"tray-toggle-theme"});
  EXPECT_FALSE(state("main").visible);

  // Only a released left button reopens; the menu item always does.
  for (const TrayIconEvent event : {TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Down},
                                    TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up},
                                    TrayIconEvent{TrayIconEventKind::DoubleClick, TrayMouseButton::Left,
                                                  TrayButtonState::Up},
                                    TrayIconEvent{TrayIconEventKind::Enter, TrayMouseButton::Left,
                                                  TrayButtonState::Up}}) {
    on_loop([&] { handle_tray_icon_event(handle(), event); });
  }
  // An unknown menu id is ignored.
  on_loop([&] { handle_tray_menu_event(handle(), "something_else"); });
  EXPECT_FALSE(state("main").visible);
  on_loop([&] {
    handle_tray_icon_event(handle(), {TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up});
  });
  EXPECT_FALSE(reopen_records("tray_left_click").empty());
  // Hidden again, so that the visibility checked below can only come from the menu item.
  ASSERT_TRUE(call("close_davore").ok);
  on_loop([&] { handle_tray_menu_event(handle(), "open_davore"); });
  EXPECT_TRUE(state("main").visible);
  EXPECT_EQ(diagnostics().back()["details"]["reason"], "tray_open_menu");
}

}  // namespace
}  // namespace velmora::windows::testing
