// The davore's opening, closing, locks and window flags, through the dispatcher.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "windows/davore_reopen.hpp"
#include "windows/davore_window.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

using namespace std::chrono_literals;

// Smaller than the 880 x 560 minimum in both directions, so a window that really took this size
// would stand out.
const core::Json kSmallRequest = {{"width", 400}, {"height", 300}};

class DavoreWindowTest : public WindowsTest {
 protected:
  // The first opening happened; the start-up lock is over.
  void open_once() {
    // The first opening ignores the requested size, so tests of the regular placement spend it
    // here. Clearing the events keeps later expectations to what those tests cause themselves.
    ASSERT_TRUE(call("open_davore", kSmallRequest).ok);
    clear_events();
  }
};

TEST_F(DavoreWindowTest, FirstOpeningCentresTheDeclaredSizeWhateverIsAsked) {
  const Answer answer = call("open_davore", kSmallRequest);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, nullptr);
  const auto main = state("main");
  EXPECT_TRUE(main.visible);
  // The declared 1280 x 920 is centred in the 1920 x 1040 work area: x = (1920 - 1280) / 2 = 320
  // and y = (1040 - 920) / 2 = 60.
  EXPECT_EQ(main.size, (shell::PhysicalSize{1280, 920}));
  EXPECT_EQ(main.position, (shell::PhysicalPosition{320, 60}));
  EXPECT_EQ(main.min_size, (shell::LogicalSize{880, 560}));
  EXPECT_EQ(events(), std::vector<std::string>{"davore-opened"});
  // Panel flags: fixed, out of the taskbar, not on top behind the login gate.
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_EQ(diagnostic_events("main"),
            (std::vector<std::string>{"main_startup_bounds", "window_action_requested", "window_action_completed"}));
  EXPECT_EQ(diagnostics()[0]["details"]["reason"], "first_open");
}

// A 1280 x 720 physical work area at scale 1.5 (a 1280 x 780 monitor less its taskbar).
class SmallScaledWorkAreaTest : public WindowsTest {
 protected:
  // The taskbar takes 60 physical pixels here, which is 40 logical ones at this scale.
  SmallScaledWorkAreaTest() : WindowsTest(on_monitors("1280x780@1.5")) {}
};

TEST_F(SmallScaledWorkAreaTest, FirstOpeningFitsTheDeclaredSizeKeepingItsShape) {
  ASSERT_TRUE(call("open_davore", kSmallRequest).ok);
  const auto main = state("main");
  // The declared size would be 1920 x 1380 physical. The height may use 720 less 24 logical
  // pixels, or 36 physical, so 684; the width shrinks by the same ratio, 1920 * 684 / 1380, which
  // rounds to 952. Centring then gives (1280 - 952) / 2 = 164 and (720 - 684) / 2 = 18.
  EXPECT_EQ(main.size, (shell::PhysicalSize{952, 684}));
  EXPECT_EQ(main.position, (shell::PhysicalPosition{164, 18}));
  ASSERT_TRUE(main.min_size);
  // The usual minimum would be 1320 x 840 physical, more than this work area holds, so the minimum
  // drops to the fitted size. It is logical and not a whole number in width, hence the tolerance.
  EXPECT_NEAR(main.min_size->width, 952 / 1.5, 1e-9);
  EXPECT_NEAR(main.min_size->height, 456, 1e-9);
}

TEST_F(DavoreWindowTest, FirstPlacementFailureStillShowsTheDavoreCentred) {
  // Without a window label the failure is not tied to the main window. The opening falls back to
  // the window's own centring, which the journal records, and still reports success.
  desktop().failures().fail("set_outer_rect", "refused (os error 5)");
  ASSERT_TRUE(call("open_davore", kSmallRequest).ok);
  EXPECT_TRUE(state("main").visible);
  EXPECT_EQ(events(), std::vector<std::string>{"davore-opened"});
  const auto operations = desktop().journal().operations("main");
  EXPECT_NE(std::ranges::find(operations, "center"), operations.end());
}

TEST_F(DavoreWindowTest, LaterOpeningsGoToTheRightEdgeWithinTheWorkArea) {
  open_once();
  ASSERT_TRUE(call("close_davore").ok);
  // Hidden davores open flush with the right edge and centred vertically. A width of 500 is raised
  // to 880, so x = 1920 - 880 = 1040 and y = (1040 - 800) / 2 = 120. Oversized requests stop at
  // 1880 x 1016, that is, 40 off the width and 24 off the height.
  const struct {
    double width, height;
    shell::PhysicalRect expected;
  } cases[] = {
      {500, 800, {{1040, 120}, {880, 800}}},
      {5000, 5000, {{40, 12}, {1880, 1016}}},
      {1000, 100, {{920, 240}, {1000, 560}}},
  };
  for (const auto& c : cases) {
    // Closed before each case, because a davore on show would keep its position.
    ASSERT_TRUE(call("close_davore").ok);
    const Answer answer = call("open_davore", {{"width", c.width}, {"height", c.height}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(state("main").rect(), c.expected) << c.width << " x " << c.height;
  }
}

class ShortWorkAreaTest : public WindowsTest {
 protected:
  ShortWorkAreaTest() : WindowsTest(on_monitors("1920x540")) {}
};

TEST_F(ShortWorkAreaTest, TheHeightIsTheWorkAreaLess24WhateverIsAsked) {
  ASSERT_TRUE(call("open_davore", kSmallRequest).ok);
  // The usual minimum height of 560 does not fit in 500, so both limits give way to 500 - 24 =
  // 476: lower requests are raised to it and higher ones cut.
  for (const double height : {300.0, 476.0, 900.0}) {
    ASSERT_TRUE(call("close_davore").ok);
    ASSERT_TRUE(call("open_davore", {{"width", 900}, {"height", height}}).ok);
    EXPECT_EQ(state("main").size.height, 476u) << height;  // the work area is 500 high
  }
}

TEST_F(DavoreWindowTest, AVisibleDavoreStaysWhereTheUserMovedIt) {
  open_once();
  // With the davore on show, only the size follows the request; the top-left corner stays.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{500, 100}));
  ASSERT_TRUE(call("open_davore", {{"width", 900}, {"height", 700}}).ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{500, 100}, {900, 700}}));
  // Pulled back inside when it would leave the work area.
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{1500, 800}));
  ASSERT_TRUE(call("open_davore", {{"width", 900}, {"height", 700}}).ok);
  EXPECT_EQ(state("main").position, (shell::PhysicalPosition{1020, 340}));
  // One as large as the work area (within 4 pixels) goes back to the right edge.
  ASSERT_TRUE(window("main").set_size(shell::PhysicalSize{1917, 1037}));
  ASSERT_TRUE(window("main").set_position(shell::PhysicalPosition{0, 0}));
  ASSERT_TRUE(call("open_davore", {{"width", 900}, {"height", 700}}).ok);
  EXPECT_EQ(state("main").position, (shell::PhysicalPosition{1020, 170}));
}

TEST_F(DavoreWindowTest, CloseWithinTheStartupLockKeepsTheDavoreOpen) {
  on_loop([&] { arm_startup_holds(handle(), false); });
  advance(5s);
  // The refused close still answers ok and shows the davore, which had not been opened yet.
  // Callers therefore cannot tell from the answer whether it closed.
  const Answer closed = call("close_davore");
  ASSERT_TRUE(closed.ok) << closed.error();
  EXPECT_TRUE(state("main").visible);
  EXPECT_EQ(events(), std::vector<std::string>{"davore-opened"});

  // Ending the lock lets the next close through.
  ASSERT_TRUE(call("set_startup_close_lock", {{"ms", 0}}).ok);
  clear_events();
  ASSERT_TRUE(call("close_davore").ok);
  EXPECT_FALSE(state("main").visible);
  EXPECT_EQ(events(), std::vector<std::string>{"davore-closed"});
}

TEST_F(DavoreWindowTest, TheStartupLockEndsAfterSixteenSecondsOrWhenSet) {
  on_loop([&] { arm_startup_holds(handle(), false); });
  // The lock covers 16,000 ms from arming and is over at exactly that moment, not one millisecond
  // later.
  advance(15'999ms);
  EXPECT_TRUE(on_loop([&] { return startup_close_lock_active(handle()); }));
  advance(1ms);
  EXPECT_FALSE(on_loop([&] { return startup_close_lock_active(handle()); }));

  // A new span counts from the moment of the call, not from start-up.
  ASSERT_TRUE(call("set_startup_close_lock", {{"ms", 3000}}).ok);
  advance(2999ms);
  EXPECT_TRUE(on_loop([&] { return startup_close_lock_active(handle()); }));
  advance(1ms);
  EXPECT_FALSE(on_loop([&] { return startup_close_lock_active(handle()); }));
  // A huge span saturates instead of wrapping round to the past.
  ASSERT_TRUE(call("set_startup_close_lock", {{"ms", std::numeric_limits<std::uint64_t>::max()}}).ok);
  EXPECT_EQ(shell_state().davore.startup_close_lock_until_ms.load(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(DavoreWindowTest, ThePostInstallHoldKeepsTheDavoreHiddenUntilConsumed) {
  // Opening under the hold succeeds without showing anything or sending an event, so the page may
  // ask at any time.
  shell_state().davore.post_install_launch_pending = true;
  ASSERT_TRUE(call("open_davore", kSmallRequest).ok);
  EXPECT_FALSE(state("main").visible);
  EXPECT_TRUE(events().empty());

  // Consuming clears the hold and performs the opening itself. Its value tells the caller whether
  // there was a hold, so a second call answers false.
  const Answer consumed = call("consume_post_install_launch", kSmallRequest);
  ASSERT_TRUE(consumed.ok) << consumed.error();
  EXPECT_EQ(consumed.value, true);
  EXPECT_TRUE(state("main").visible);
  EXPECT_EQ(events(), std::vector<std::string>{"davore-opened"});
  EXPECT_EQ(call("consume_post_install_launch", kSmallRequest).value, false);
}

TEST_F(DavoreWindowTest, TheAntiTouchLockRefusesOpeningOnceTheStartupLockIsOver) {
  on_loop([&] { arm_startup_holds(handle(), false); });
  ASSERT_TRUE(call("set_anti_touch_lock", {{"locked", true}}).ok);
  // The start-up lock outranks the anti-touch lock while it lasts. Once the 16 seconds are over,
  // the same request hides the davore and sends davore-closed, still answering ok.
  ASSERT_TRUE(call("open_davore", kSmallRequest).ok);  // within 16 s: opens
  EXPECT_TRUE(state("main").visible);
  advance(16s);
  clear_events();
  ASSERT_TRUE(call("open_davore", kSmallRequest).ok);
  EXPECT_FALSE(state("main").visible);
  EXPECT_EQ(events(), std::vector<std::string>{"davore-closed"});
}

TEST_F(DavoreWindowTest, MissingDavore) {
  ASSERT_TRUE(window("main").destroy());
  EXPECT_EQ(call("open_davore", kSmallRequest).error(), "main window not found");
  EXPECT_EQ(call("close_davore").error(), "main window not found");
  // The mode is kept as state, so switching it does not need the window.
  EXPECT_TRUE(call("set_main_workbench_active", {{"active", true}}).ok);
  // Under the hold there is nothing to hide, and nothing fails.
  shell_state().davore.post_install_launch_pending = true;
  EXPECT_TRUE(call("open_davore", kSmallRequest).ok);
}

TEST_F(DavoreWindowTest, AFailedShowIsReturnedAndLeavesTheLockInPlace) {
  on_loop([&] { arm_startup_holds(handle(), false); });
  desktop().failures().fail("show", "no show today", "main");
  EXPECT_EQ(call("open_davore", kSmallRequest).error(), "no show today");
  // A failed show must not end the start-up protection. The first opening counts as used all the
  // same, so a retry takes the regular placement.
  EXPECT_TRUE(on_loop([&] { return startup_close_lock_active(handle()); }));
  EXPECT_FALSE(shell_state().davore.first_open_pending);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(diagnostics().back()["details"], (core::Json{{"action", "show"}, {"ok", false}, {"reason", "open_davore"}}));
}

TEST_F(DavoreWindowTest, WorkAreaFailuresOfTheRegularPlacementLeaveTheDavoreAlone) {
  open_once();
  ASSERT_TRUE(call("close_davore").ok);
  // Unlike a failed first placement, which falls back to centring, the regular one needs a work
  // area and returns the error before showing anything.
  desktop().set_monitors({});
  EXPECT_EQ(call("open_davore", kSmallRequest).error(), "no monitor");
  EXPECT_FALSE(state("main").visible);
}

TEST_F(DavoreWindowTest, WorkbenchModeAndTheLoginGateDecideTheFlags) {
  // Maximised beforehand to tell the two directions apart: entering workbench mode keeps this
  // state, and leaving it restores the window.
  ASSERT_TRUE(window("main").maximize());
  ASSERT_TRUE(call("set_main_workbench_active", {{"active", true}}).ok);
  auto main = state("main");
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_TRUE(main.maximized);  // workbench mode leaves a maximised davore so

  // The login gate cannot be lifted from a note.
  EXPECT_EQ(call("set_main_login_gate_active", {{"active", false}}, "note_1").error(),
            "Only the main window can update its login state");
  EXPECT_TRUE(shell_state().davore.login_gate_active);

  // Staying on top takes both conditions, the gate lifted and the workbench off, so lifting the
  // gate alone changes nothing yet.
  ASSERT_TRUE(call("set_main_login_gate_active", {{"active", false}}).ok);
  EXPECT_FALSE(state("main").always_on_top);  // still the workbench: not on top
  ASSERT_TRUE(call("set_main_workbench_active", {{"active", false}}).ok);
  main = state("main");
  EXPECT_FALSE(main.maximized);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_TRUE(main.always_on_top);
}

TEST_F(DavoreWindowTest, TopmostAndPinFollowTheSwitchesForTheDavoreOnly) {
  // For the main window the request answers ok even though the flag stays off, while a note takes
  // the value directly.
  ASSERT_TRUE(call("set_topmost", {{"topmost", true}}).ok);
  EXPECT_FALSE(state("main").always_on_top);  // the login gate holds
  ASSERT_TRUE(call("set_topmost", {{"topmost", true}}, "note_1").ok);
  EXPECT_TRUE(state("note_1").always_on_top);
  ASSERT_TRUE(call("set_topmost", {{"topmost", false}}, "note_1").ok);
  EXPECT_FALSE(state("note_1").always_on_top);

  ASSERT_TRUE(call("toggle_pin", {{"pinned", false}}, "note_1").ok);
  EXPECT_TRUE(state("note_1").always_on_top);
  // The missing key is reported by name, and only that part of the message is compared.
  EXPECT_NE(call("toggle_pin", core::Json::object(), "note_1").error().find("missing required key pinned"),
            std::string::npos);

  desktop().failures().fail("set_always_on_top", "refused", "note_2");
  EXPECT_EQ(call("set_topmost", {{"topmost", true}}, "note_2").error(), "refused");
  EXPECT_TRUE(call("toggle_pin", {{"pinned", true}}, "note_2").ok);  // its failure is ignored
}

}  // namespace
}  // namespace velmora::windows::testing
