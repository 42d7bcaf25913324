#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/owner_thread.hpp"
#include "shell/desktop.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::shell {
namespace {

WindowOptions options_for(std::string label, LogicalSize size = {800, 600}, bool center = false) {
  WindowOptions options;
  options.label = std::move(label);
  options.size = size;
  options.center = center;
  return options;
}

// A desktop whose loop never runs: operations run inline on the test thread,
// which created the loop and so counts as its thread.
class DesktopTest : public ::testing::Test {
 protected:
  explicit DesktopTest(std::vector<Monitor> monitors = {}) : desktop(loop, std::move(monitors)) {}

  Window make(std::string label, bool visible = true) {
    WindowOptions options;
    options.label = std::move(label);
    options.visible = visible;
    auto window = desktop.create_window(options);
    EXPECT_TRUE(window) << window.error();
    return *window;
  }

  EventLoop loop{core::system_clock()};
  Desktop desktop;
};

// Primary 1920x1080 at scale 1; a 2560x1440 monitor at scale 1.5 to its right.
class TwoMonitorDesktop : public DesktopTest {
 protected:
  TwoMonitorDesktop() : DesktopTest(*parse_monitor_layout("1920x1080@1,2560x1440@1.5")) {}
};

TEST_F(TwoMonitorDesktop, ScaleFactorFollowsTheMonitorHoldingTheWindowCentre) {
  const Window window = make("w");
  ASSERT_TRUE(window.set_size(PhysicalSize{400, 300}));
  // Mostly on the primary monitor, centre still on it.
  ASSERT_TRUE(window.set_position(PhysicalPosition{1700, 100}));
  EXPECT_EQ(*window.scale_factor(), 1.0);
  // Centre (1919 + 200) now on the second monitor.
  ASSERT_TRUE(window.set_position(PhysicalPosition{1919, 100}));
  EXPECT_EQ(*window.scale_factor(), 1.5);
  EXPECT_EQ((*window.current_monitor())->name, "DISPLAY2");

  // Logical arguments are converted with the window's own scale factor.
  ASSERT_TRUE(window.set_size(LogicalSize{400, 300}));
  EXPECT_EQ(*window.outer_size(), (PhysicalSize{600, 450}));
  ASSERT_TRUE(window.set_position(LogicalPosition{1500.3, 100}));  // 2250.45 -> 2250
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{2250, 150}));

  // A window parked far off-screen belongs to the nearest monitor.
  ASSERT_TRUE(window.set_position(PhysicalPosition{-32000, -32000}));
  EXPECT_EQ((*window.current_monitor())->name, "DISPLAY1");
  EXPECT_EQ(*window.scale_factor(), 1.0);
}

TEST_F(TwoMonitorDesktop, MinimumSizeIsKeptInPhysicalPixelsOfTheCurrentMonitor) {
  const Window window = make("w");
  ASSERT_TRUE(window.set_position(PhysicalPosition{2000, 0}));
  ASSERT_TRUE(window.set_size(PhysicalSize{100, 100}));
  ASSERT_TRUE(window.set_min_size(LogicalSize{880, 560}));
  EXPECT_EQ(*window.outer_size(), (PhysicalSize{1320, 840}));  // grown at once
  ASSERT_TRUE(window.set_size(PhysicalSize{10, 2000}));
  EXPECT_EQ(*window.outer_size(), (PhysicalSize{1320, 2000}));
  ASSERT_TRUE(window.set_min_size(std::nullopt));
  ASSERT_TRUE(window.set_size(PhysicalSize{10, 10}));
  EXPECT_EQ(*window.outer_size(), (PhysicalSize{10, 10}));
}

TEST_F(DesktopTest, MonitorsAndCursor) {
  const auto monitors = desktop.available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(*desktop.primary_monitor(), monitors->front());
  EXPECT_EQ(*desktop.cursor_position(), (PhysicalPosition{960, 540}));
  desktop.set_cursor_position({-5, 7});
  EXPECT_EQ(*desktop.cursor_position(), (PhysicalPosition{-5, 7}));
  EXPECT_FALSE(*desktop.monitor_from_point({-5, 7}));
  EXPECT_EQ((*desktop.monitor_from_point({1919, 1079}))->name, "DISPLAY1");

  desktop.set_monitors({});
  EXPECT_FALSE(*desktop.primary_monitor());
  const Window window = make("w");
  EXPECT_EQ(*window.scale_factor(), 1.0);
  EXPECT_FALSE(*window.current_monitor());
}

TEST_F(DesktopTest, PageMessagesReachTheirWindowsHandlersAndDieWithTheWindow) {
  // A window showing an outside address, as a shop page would be shown.
  WindowOptions options;
  options.label = "shop";
  options.url = "https://shop.example/checkout";
  ASSERT_TRUE(desktop.create_window(options));
  make("other");
  std::vector<std::string> heard;
  ASSERT_TRUE(desktop.on_page_message("shop", [&](const core::Json& message) { heard.push_back("1 " + message.dump()); }));
  ASSERT_TRUE(desktop.on_page_message("shop", [&](const core::Json& message) { heard.push_back("2 " + message.dump()); }));
  ASSERT_TRUE(desktop.deliver_page_message("shop", {{"inspirationRecharge", "close-page"}}));
  ASSERT_TRUE(desktop.deliver_page_message("other", "not for shop"));
  EXPECT_EQ(heard, (std::vector<std::string>{R"(1 {"inspirationRecharge":"close-page"})",
                                             R"(2 {"inspirationRecharge":"close-page"})"}));
  EXPECT_EQ(desktop.window("shop")->state()->url, "https://shop.example/checkout");

  EXPECT_EQ(desktop.deliver_page_message("nobody", 1), core::fail("window not found"));
  EXPECT_EQ(desktop.on_page_message("nobody", [](const core::Json&) {}), core::fail("window not found"));
  // Made again under the same label, the window has none of the old handlers.
  ASSERT_TRUE(desktop.window("shop")->destroy());
  ASSERT_TRUE(desktop.create_window(options));
  heard.clear();
  ASSERT_TRUE(desktop.deliver_page_message("shop", 2));
  EXPECT_TRUE(heard.empty());
}

TEST_F(DesktopTest, FocusAndStackingOrder) {
  const Window a = make("a");
  const Window b = make("b");
  const Window pinned = make("pinned");
  ASSERT_TRUE(pinned.set_always_on_top(true));
  EXPECT_TRUE(*pinned.is_focused());  // created last and visible

  ASSERT_TRUE(a.focus());
  EXPECT_TRUE(*a.is_focused());
  EXPECT_FALSE(*pinned.is_focused());
  // Focus raises a window, but never above an always-on-top one.
  EXPECT_EQ(desktop.z_order(), (std::vector<std::string>{"pinned", "a", "b"}));
  EXPECT_EQ(a.state()->z_index, 1u);

  ASSERT_TRUE(a.hide());
  EXPECT_FALSE(*a.is_focused());
  ASSERT_TRUE(a.focus());  // a hidden window cannot take the focus
  EXPECT_FALSE(*a.is_focused());
  ASSERT_TRUE(b.minimize());
  ASSERT_TRUE(b.focus());
  EXPECT_FALSE(*b.is_focused());
  ASSERT_TRUE(b.unminimize());
  ASSERT_TRUE(b.focus());
  EXPECT_TRUE(*b.is_focused());
  EXPECT_EQ(desktop.labels(), (std::vector<std::string>{"a", "b", "pinned"}));
}

TEST_F(DesktopTest, OperationsAreJournaledAndCanBeMadeToFail) {
  const Window main = make("main", false);
  const Window note = make("note_1", false);
  desktop.journal().clear();
  desktop.failures().fail("show", "ShowWindow failed", std::string("main"));

  const auto shown = main.show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "ShowWindow failed");
  EXPECT_FALSE(*main.is_visible());  // a refused operation changes nothing
  EXPECT_TRUE(note.show());
  ASSERT_TRUE(main.set_position(PhysicalPosition{10, 20}));

  const auto entries = desktop.journal().entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].operation, "show");
  EXPECT_EQ(entries[0].label, "main");
  EXPECT_EQ(entries[0].error, "ShowWindow failed");
  EXPECT_EQ(entries[2].operation, "show");
  EXPECT_EQ(entries[2].label, "note_1");
  EXPECT_FALSE(entries[2].error);
  EXPECT_EQ(desktop.journal().operations("main"),
            (std::vector<std::string>{"show", "is_visible", "set_position"}));
  EXPECT_EQ(entries.back().detail, (core::Json{{"x", 10}, {"y", 20}, {"unit", "physical"}}));

  desktop.failures().clear("show");
  EXPECT_TRUE(main.show());
  EXPECT_TRUE(*main.is_visible());
}

// A page's messages are journaled like every operation; a run that goes on
// and on keeps the latest of them only.
TEST_F(DesktopTest, TheJournalKeepsTheLatestEntriesOnly) {
  const Window main = make("main", false);
  desktop.journal().clear();
  for (std::size_t sent = 0; sent < Journal::kMostEntries + 10; ++sent) {
    ASSERT_TRUE(desktop.deliver_page_message("main", core::Json(std::to_string(sent))));
  }
  ASSERT_TRUE(main.set_position(PhysicalPosition{10, 20}));
  const auto entries = desktop.journal().entries();
  ASSERT_EQ(entries.size(), Journal::kMostEntries);
  EXPECT_EQ(entries.front().detail, core::Json("11"));  // 0 to 10 went, and one for the move
  EXPECT_EQ(entries[entries.size() - 2].detail, core::Json(std::to_string(Journal::kMostEntries + 9)));
  EXPECT_EQ(entries.back().operation, "set_position");
}

TEST_F(DesktopTest, ClosedWindowsAreGoneUnlessTheirCloseRequestIsRefused) {
  const Window main = make("main");
  EXPECT_FALSE(desktop.create_window(options_for("main")));
  bool keep_open = true;
  ASSERT_TRUE(main.on_close_requested([&] { return keep_open; }));
  EXPECT_EQ(main.close(), core::Result<bool>(false));
  EXPECT_TRUE(desktop.window("main"));

  keep_open = false;
  EXPECT_EQ(main.close(), core::Result<bool>(true));
  EXPECT_FALSE(desktop.window("main"));
  const auto gone = main.show();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window not found");

  const Window other = make("other");
  ASSERT_TRUE(other.on_close_requested([] { return true; }));
  EXPECT_TRUE(other.destroy());  // destroy does not ask
  EXPECT_TRUE(desktop.labels().empty());
}

TEST(DesktopThreads, OperationsFromOtherThreadsRunOnTheEventLoop) {
  test::RunningLoop running;
  Desktop desktop(running.loop, {});
  const auto window = desktop.create_window(options_for("main"));
  ASSERT_TRUE(window);
  std::thread::id handler_thread;
  ASSERT_TRUE(window->on_close_requested([&] {
    handler_thread = std::this_thread::get_id();
    return true;
  }));
  EXPECT_EQ(window->close(), core::Result<bool>(false));
  EXPECT_EQ(handler_thread, running.thread_id);

  running.loop.stop();
  const auto stopped = running.loop.run_on_loop_and_wait([] {});
  ASSERT_FALSE(stopped);
  ASSERT_EQ(stopped.error(), "the event loop is not running");
  const auto late = window->show();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the event loop is not running");
}

// A window system of a display, as the desktop sees one: it keeps the model
// in step with its own windows, refuses placements past x = 1000 (as a
// window system that places windows itself would), and reports changes
// that start on its side through the sink the desktop attached.
class DisplayLikeSystem final : public VirtualDesktop {
 public:
  DisplayLikeSystem() : VirtualDesktop(default_monitor_layout()) {}
  void attach(NativeChangeSink sink) override { sink_ = std::move(sink); }
  core::Result<void> set_position(std::string_view label, PhysicalPosition position) override {
    if (position.x > 1000) return core::fail("the window system did not place the window");
    return VirtualDesktop::set_position(label, position);
  }
  // The user drags window `label` to `position` on the display.
  void user_moves(std::string label, PhysicalPosition position) {
    sink_([label, position](VirtualDesktop& model) {
      (void)model.VirtualDesktop::set_position(label, position);
    });
  }
  NativeChangeSink sink_;
};

TEST(DesktopWindowSystems, ADisplaysWindowSystemIsJournaledAndReportsItsOwnChanges) {
  test::RunningLoop running;
  auto made = std::make_unique<DisplayLikeSystem>();
  DisplayLikeSystem* system = made.get();
  Desktop desktop(running.loop, {}, std::move(made));
  const auto window = desktop.create_window(options_for("main"));
  ASSERT_TRUE(window);

  // The window system's refusal is the operation's answer, journaled as such.
  const auto refused = window->set_position(PhysicalPosition{1500, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the window system did not place the window");
  ASSERT_FALSE(desktop.journal().entries().empty());
  EXPECT_EQ(desktop.journal().entries().back().operation, "set_position");
  EXPECT_TRUE(desktop.journal().entries().back().error);
  // Injected failures stop an operation before it reaches the window system.
  desktop.failures().fail("set_position", "injected");
  EXPECT_EQ(window->set_position(PhysicalPosition{10, 0}).error(), "injected");
  desktop.failures().clear_all();

  // A move the user makes on the display reaches the window's handlers on the loop.
  std::promise<std::pair<WindowEvent, std::thread::id>> heard;
  ASSERT_TRUE(window->on_window_event([&](const WindowEvent& event) {
    if (event.kind == WindowEventKind::Moved) heard.set_value({event, std::this_thread::get_id()});
  }));
  system->user_moves("main", {300, 200});
  auto [event, thread] = heard.get_future().get();
  EXPECT_EQ(event.position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(thread, running.thread_id);
  EXPECT_EQ(*window->outer_position(), (PhysicalPosition{300, 200}));
}

// The model is the loop's: reached by a thread that does not hold the loop
// role (a window system's own thread, say, skipping the sink), it ends the
// run naming the operation, while the same call through the desktop passes.
TEST(DesktopThreadsDeathTest, TheModelRefusesACallFromAThreadNotHoldingTheLoopRole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv(core::kThreadChecksVariable, "1", 1);
  EXPECT_DEATH(
      {
        test::RunningLoop running;
        auto made = std::make_unique<DisplayLikeSystem>();
        DisplayLikeSystem* system = made.get();
        Desktop desktop(running.loop, {}, std::move(made));
        if (!desktop.create_window(options_for("main"))) std::abort();
        if (desktop.labels() != std::vector<std::string>{"main"}) std::abort();
        (void)system->state("main");
      },
      "thread rule broken: VirtualDesktop::state called off its owner thread");
}

TEST(DesktopPlacement, NewWindowsArePlacedOnThePrimaryWorkArea) {
  EventLoop loop(core::system_clock());
  Desktop desktop(loop, *parse_monitor_layout("2000x1000@2+100+50"));
  auto placed = desktop.create_window(options_for("a", {300, 200}));
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed->outer_position(), (PhysicalPosition{100, 50}));
  EXPECT_EQ(*placed->outer_size(), (PhysicalSize{600, 400}));
  // The work area is 1000 - 80 (40 logical) = 920 high.
  auto centred = desktop.create_window(options_for("b", {300, 200}, true));
  ASSERT_TRUE(centred);
  EXPECT_EQ(*centred->outer_position(), (PhysicalPosition{100 + 700, 50 + 260}));
}

}  // namespace
}  // namespace velmora::shell
