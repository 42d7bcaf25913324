// Resizing the davore within its work area, and its right edge.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

// Places the davore at a known rectangle, issues a resize command and compares the resulting
// physical rectangle. The default monitor has a work area of 1920 x 1040.
class DavoreResizeTest : public WindowsTest {
 protected:
  // Takes options so that a derived fixture can run the same helpers on other monitors.
  explicit DavoreResizeTest(WindowsTestOptions options = {}) : WindowsTest(std::move(options)) {}
  // The davore at (1040, 100) - (1920, 900), whoever asks.
  void place(shell::PhysicalRect rect = {{1040, 100}, {880, 800}}) { ASSERT_TRUE(window("main").set_outer_rect(rect)); }
  shell::PhysicalRect rect() { return state("main").rect(); }
};

TEST_F(DavoreResizeTest, TheSizeIsClampedAndTheRightEdgeKept) {
  // The minimum is 880 x 560 and the maximum is the work area less 40 in width. With the right
  // edge at 1920, a width of 1000 gives x = 920, and 2500 is cut to 1880, giving x = 40. A height
  // of 1000 from y = 100 would end at 1100, so y becomes 1040 - 1000 = 40.
  const struct {
    std::string command;
    double width, height;
    shell::PhysicalRect expected;
  } cases[] = {
      {"resize_davore", 600, 300, {{1040, 100}, {880, 560}}},
      {"resize_davore", 2500, 2000, {{40, 0}, {1880, 1040}}},
      {"sync_davore_bounds", 1000, 700, {{920, 100}, {1000, 700}}},
      {"resize_davore", 1000, 1000, {{920, 40}, {1000, 1000}}},  // moved up so the bottom stays inside
  };
  for (const auto& c : cases) {
    // Each call moves the window, so the starting rectangle is restored for every case.
    place();
    // Sent from a note, yet it is the main window that changes.
    const Answer answer = call(c.command, {{"width", c.width}, {"height", c.height}}, "note_1");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(rect(), c.expected) << c.command << " " << c.width << " x " << c.height;
  }
}

TEST_F(DavoreResizeTest, ATopAboveTheWorkAreaComesDown) {
  place({{1040, -50}, {880, 800}});
  ASSERT_TRUE(call("resize_davore", {{"width", 880}, {"height", 800}}).ok);
  EXPECT_EQ(rect(), (shell::PhysicalRect{{1040, 0}, {880, 800}}));
}

class ScaledDavoreResizeTest : public DavoreResizeTest {
 protected:
  ScaledDavoreResizeTest() : DavoreResizeTest(on_monitors("2880x1620@1.5")) {}
};

TEST_F(ScaledDavoreResizeTest, LogicalSizesBecomePhysicalOnTheWorkAreasScale) {
  place({{1380, 100}, {1500, 900}});
  // 1000 x 700 logical at scale 1.5 is 1500 x 1050 physical. The right edge stays at 1380 + 1500 =
  // 2880, so x does not move.
  ASSERT_TRUE(call("resize_davore", {{"width", 1000}, {"height", 700}}).ok);
  EXPECT_EQ(rect(), (shell::PhysicalRect{{1380, 100}, {1500, 1050}}));
}

TEST_F(DavoreResizeTest, AtRightPutsTheRightEdgeWhereAskedWithinTheWorkArea) {
  place();
  // The left edge is the right edge less the width: 1500 - 900 = 600. A right edge of 4000.4 is
  // limited to 1920, which gives 1020, and one of 10 would put x below zero, so x stops at 0.
  ASSERT_TRUE(call("resize_davore_at_right", {{"width", 900}, {"height", 600}, {"rightEdge", 1500}}).ok);
  EXPECT_EQ(rect(), (shell::PhysicalRect{{600, 100}, {900, 600}}));
  ASSERT_TRUE(call("resize_davore_at_right", {{"width", 900}, {"height", 600}, {"rightEdge", 4000.4}}).ok);
  EXPECT_EQ(rect(), (shell::PhysicalRect{{1020, 100}, {900, 600}}));
  // Not beyond the left edge either.
  ASSERT_TRUE(call("resize_davore_at_right", {{"width", 900}, {"height", 600}, {"rightEdge", 10}}).ok);
  EXPECT_EQ(rect().position.x, 0);
}

TEST_F(DavoreResizeTest, FromRightKeepsTheLeftEdgeEvenPastTheWorkArea) {
  place({{1500, 100}, {300, 800}});
  ASSERT_TRUE(call("resize_davore_from_right", {{"width", 900}, {"height", 600}}).ok);
  // The right edge lands at 1500 + 900 = 2400, beyond the work area, because this command holds
  // the left edge. Only a left edge that starts outside, at -20, is brought back to 0.
  EXPECT_EQ(rect(), (shell::PhysicalRect{{1500, 100}, {900, 600}}));
  EXPECT_EQ(state("main").min_size, (shell::LogicalSize{880, 560}));
  place({{-20, 100}, {880, 800}});
  ASSERT_TRUE(call("resize_davore_from_right", {{"width", 900}, {"height", 600}}).ok);
  EXPECT_EQ(rect().position.x, 0);
}

TEST_F(DavoreResizeTest, AnchoredUsesPhysicalValuesAsGiven) {
  place();
  // Nothing is scaled or fitted to the work area here. 32768 is the largest side accepted, and the
  // left edge is simply the anchor less the width, even when negative.
  ASSERT_TRUE(call("resize_davore_anchored",
                   {{"rightAnchorPx", 1900}, {"topAnchorPx", 40}, {"widthPx", 32768}, {"heightPx", 32768}})
                  .ok);
  EXPECT_EQ(rect(), (shell::PhysicalRect{{1900 - 32768, 40}, {32768, 32768}}));
  const struct {
    core::Json args;
    std::string error;
  } refused[] = {
      {{{"rightAnchorPx", 1900}, {"topAnchorPx", 40}, {"widthPx", 0}, {"heightPx", 500}}, "抽屉缩放尺寸无效"},
      {{{"rightAnchorPx", 1900}, {"topAnchorPx", 40}, {"widthPx", 500}, {"heightPx", 32769}}, "抽屉缩放尺寸无效"},
      {{{"rightAnchorPx", std::numeric_limits<std::int32_t>::min() + 10}, {"topAnchorPx", 0}, {"widthPx", 11},
        {"heightPx", 500}},
       "抽屉缩放坐标超出范围"},
      {{{"rightAnchorPx", 0}, {"topAnchorPx", std::numeric_limits<std::int32_t>::max() - 10}, {"widthPx", 500},
        {"heightPx", 11}},
       "抽屉缩放坐标超出范围"},
  };
  for (const auto& r : refused) EXPECT_EQ(call("resize_davore_anchored", r.args).error(), r.error) << r.args.dump();
  // A fractional pixel value is refused while the arguments are read, and the message names the
  // argument.
  EXPECT_NE(call("resize_davore_anchored", {{"rightAnchorPx", 1.5}, {"topAnchorPx", 0}, {"widthPx", 1}, {"heightPx", 1}})
                .error()
                .find("rightAnchorPx"),
            std::string::npos);
}

TEST_F(DavoreResizeTest, RightEdgeIsAFloatingPointNumber) {
  place();
  const Answer answer = call("get_davore_right_edge");
  ASSERT_TRUE(answer.ok);
  // The type is checked separately, since comparing with 1920.0 would also accept an integer.
  EXPECT_TRUE(answer.value.is_number_float());
  EXPECT_EQ(answer.value, 1920.0);
}

TEST_F(DavoreResizeTest, FailuresCarryTheWindowSystemsWords) {
  place();
  // Resizing reads the outer rectangle and the right-edge query reads the shown one, so each needs
  // its own injected failure, though both report GetWindowRect.
  desktop().failures().fail("outer_rect", "bad handle (os error 1400)", "main");
  EXPECT_EQ(call("resize_davore", {{"width", 900}, {"height", 600}}).error(),
            "GetWindowRect failed: bad handle (os error 1400)");
  desktop().failures().fail("shown_rect", "bad handle (os error 1400)", "main");
  EXPECT_EQ(call("get_davore_right_edge").error(), "GetWindowRect failed: bad handle (os error 1400)");
  // Earlier failures must go first, or the resize would stop at reading the rectangle and never
  // reach the write.
  desktop().failures().clear_all();

  desktop().failures().fail("set_outer_rect", "denied (os error 5)", "main");
  EXPECT_EQ(call("resize_davore", {{"width", 900}, {"height", 600}}).error(), "SetWindowPos failed: denied (os error 5)");
  // The same write failure gets a different prefix from the anchored command. The rectangle
  // checked below shows that neither failed call moved the window.
  EXPECT_EQ(call("resize_davore_anchored", {{"rightAnchorPx", 1900}, {"topAnchorPx", 40}, {"widthPx", 900},
                                            {"heightPx", 600}})
                .error(),
            "更新抽屉窗口失败：denied (os error 5)");
  EXPECT_EQ(rect(), (shell::PhysicalRect{{1040, 100}, {880, 800}}));
  desktop().failures().clear_all();

  desktop().failures().fail("native_handle", "not a window handle", "main");
  EXPECT_EQ(call("resize_davore_from_right", {{"width", 900}, {"height", 600}}).error(), "not a window handle");
  desktop().failures().clear_all();

  desktop().set_monitors({});
  EXPECT_EQ(call("resize_davore", {{"width", 900}, {"height", 600}}).error(), "no monitor");
  // The monitors are still gone, so this error also shows that the window is looked up before the
  // work area.
  ASSERT_TRUE(window("main").destroy());
  for (const char* command : {"resize_davore", "sync_davore_bounds", "resize_davore_from_right"}) {
    EXPECT_EQ(call(command, {{"width", 900}, {"height", 600}}).error(), "main window not found") << command;
  }
  EXPECT_EQ(call("get_davore_right_edge").error(), "main window not found");
}

}  // namespace
}  // namespace velmora::windows::testing
