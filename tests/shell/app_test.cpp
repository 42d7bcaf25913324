/*
 * Builds applications from a moved-from AppBuilder and checks either the error text of a refused
 * build or how the finished App and its AppHandle behave. Duplicate states, duplicate plug-ins and
 * failed plug-ins all surface in the result of build(), not in the calls that registered them.
 * Plug-ins and setup hooks record into locals declared before the builder, because they hold
 * references to them and may write as late as the app's destruction. Tests that need the loop
 * enter it with run() on their own thread or with start_background() on another.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_builder.hpp"
#include "shell/desktop.hpp"
#include "shell/events.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::shell {
namespace {

using test::app_context;
using test::small_options;

// The duplicate test searches the error text for this type's name, so renaming the struct means
// changing that string as well.
struct SnipStateLike {
  int value = 0;
};
// States are found by type, so a second type is needed to look up something that is not managed
// yet.
struct OtherState {
  std::string text;
};

// Writes its init and stop into a shared log; fails its init when told to.
class LoggingPlugin final : public Plugin {
 public:
  LoggingPlugin(std::string name, std::vector<std::string>& log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail), script_(name_ == "quiet" ? "" : "/*" + name_ + "*/") {}
  std::string_view name() const override { return name_; }
  // The entry is written before the failure is returned, so a failed init still leaves its line in
  // the log. The window count in it shows whether windows already existed when the plug-in
  // started.
  core::Result<void> init(AppHandle app) override {
    log_.push_back("init " + name_ + " windows=" + std::to_string(app.desktop().labels().size()));
    if (fail_) return core::fail("no device");
    return {};
  }
  // The view points into script_, so it is valid only while the plug-in lives.
  std::string_view page_script() const override { return script_; }
  void stop() override { log_.push_back("stop " + name_); }

 private:
  // Must stay declared before script_: members are initialised in declaration order, and script_
  // is computed from name_ because the constructor's parameter has been moved from by then.
  std::string name_;
  std::vector<std::string>& log_;
  bool fail_;
  std::string script_;
};

// The second manage() of the type is accepted silently and the builder keeps the error until
// build().
TEST(AppBuilder, ManagingATypeTwiceFailsTheBuildNamingTheType) {
  AppBuilder builder;
  builder.manage(std::make_unique<SnipStateLike>()).manage(std::make_unique<OtherState>());
  builder.manage(std::make_unique<SnipStateLike>());
  const auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_FALSE(app);
  // Only fragments are compared, so the test does not depend on how the type name is qualified.
  EXPECT_NE(app.error().find("SnipStateLike"), std::string::npos) << app.error();
  EXPECT_NE(app.error().find("already managed"), std::string::npos) << app.error();
}

// The empty log shows that the duplicate is found before a plug-in is started, and that plug-ins
// which never started are not stopped either.
TEST(AppBuilder, RegisteringAPluginNameTwiceFailsTheBuild) {
  std::vector<std::string> log;
  AppBuilder builder;
  builder.plugin(std::make_unique<LoggingPlugin>("dialog", log));
  builder.plugin(std::make_unique<LoggingPlugin>("dialog", log));
  const auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin dialog is already registered");
  EXPECT_TRUE(log.empty());
}

TEST(AppBuilder, CreatesTheDeclaredWindowsHiddenInOrderWithTheirFlags) {
  auto app = AppBuilder().build(app_context(), small_options());
  ASSERT_TRUE(app) << app.error();
  Desktop& desktop = (*app)->desktop();
  EXPECT_EQ(desktop.labels(), (std::vector<std::string>{"main", "snip", "note_1", "note_2"}));

  struct Expected {
    const char* label;
    const char* url;
    PhysicalSize size;
    LogicalSize min_size;
    bool resizable;
    bool always_on_top;
  };
  const Expected expected[] = {
      {"main", "index.html", {1280, 920}, {880, 560}, false, false},
      {"snip", "index.html", {800, 600}, {1, 1}, false, true},
      {"note_1", "note.html", {360, 320}, {48, 48}, true, false},
      {"note_2", "note.html", {360, 320}, {48, 48}, true, false},
  };
  for (const Expected& e : expected) {
    // Adds the window label to a failure message, since the same checks run for each row.
    SCOPED_TRACE(e.label);
    const auto window = desktop.window(e.label);
    // A failed ASSERT leaves the whole test, so the rows after a missing window are not checked.
    ASSERT_TRUE(window);
    const auto state = window->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->visible);
    EXPECT_FALSE(state->focused);
    EXPECT_EQ(state->url, e.url);
    EXPECT_EQ(state->size, e.size);
    EXPECT_EQ(state->min_size, e.min_size);
    EXPECT_EQ(state->resizable, e.resizable);
    EXPECT_EQ(state->always_on_top, e.always_on_top);
    EXPECT_TRUE(state->skip_taskbar);
    EXPECT_TRUE(state->transparent);
    EXPECT_FALSE(state->decorations);
    EXPECT_FALSE(state->shadow);
    EXPECT_FALSE(state->drag_drop_enabled);
  }
}

// Each init logs windows=0, which proves that plug-ins start before the first window is created.
TEST(AppBuilder, PluginsStartInOrderBeforeTheWindowsAndStopInReverse) {
  std::vector<std::string> log;
  {
    AppBuilder builder;
    builder.plugin(std::make_unique<LoggingPlugin>("single-instance", log));
    builder.plugin(std::make_unique<LoggingPlugin>("quiet", log));
    builder.plugin(std::make_unique<LoggingPlugin>("dialog", log));
    auto app = std::move(builder).build(app_context(), small_options());
    ASSERT_TRUE(app) << app.error();
    // Scripts are joined with a newline in registration order. The empty script of "quiet" is left
    // out altogether, so it adds no blank line.
    EXPECT_EQ((*app)->page_scripts(), "/*single-instance*/\n/*dialog*/");
    EXPECT_NE((*app)->plugin("quiet"), nullptr);
    EXPECT_EQ((*app)->plugin("fs"), nullptr);
  }
  // Compared after the inner scope has ended, because the stop lines are written when the app is
  // destroyed.
  EXPECT_EQ(log, (std::vector<std::string>{"init single-instance windows=0", "init quiet windows=0",
                                           "init dialog windows=0", "stop dialog", "stop quiet",
                                           "stop single-instance"}));
}

TEST(AppBuilder, OptionsWithoutAProcessTreeBuildNothingAndStartNoPlugin) {
  std::vector<std::string> log;
  AppBuilder builder;
  builder.plugin(std::make_unique<LoggingPlugin>("single-instance", log));
  AppOptions options = small_options();
  // The other options stay usable, so the refusal comes from the missing process tree alone.
  options.process_tree = nullptr;
  const auto app = std::move(builder).build(app_context(), std::move(options));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), kNoProcessTreeText);
  EXPECT_TRUE(log.empty()) << "no plug-in may start in an application nothing could be started from";
}

// The first failure ends the start-up: "never" gets no init, and "first" is stopped although no
// app is returned. The error joins the plug-in's name with its own text, "no device".
TEST(AppBuilder, AFailingPluginStopsTheBuildAndTheOthersAreStopped) {
  std::vector<std::string> log;
  AppBuilder builder;
  builder.plugin(std::make_unique<LoggingPlugin>("first", log));
  builder.plugin(std::make_unique<LoggingPlugin>("broken", log, /*fail=*/true));
  builder.plugin(std::make_unique<LoggingPlugin>("never", log));
  const auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin broken failed to initialise: no device");
  // Only plug-ins whose init succeeded are stopped.
  EXPECT_EQ(log, (std::vector<std::string>{"init first windows=0", "init broken windows=0", "stop first"}));
}

TEST(App, RunCallsTheSetupHookOnceOnTheLoopAndReturnsTheExitCode) {
  int setup_calls = 0;
  std::thread::id setup_thread;
  AppBuilder builder;
  builder.setup([&](AppHandle app) -> core::Result<void> {
    ++setup_calls;
    setup_thread = std::this_thread::get_id();
    // The windows exist when setup runs; exit from a task, as a handler would.
    if (!app.desktop().window("main")) return core::fail("no main window");
    // The handle is captured by value because the hook's parameter is gone when the posted task
    // runs.
    app.runtime().post([app] { app.exit(7); });
    return {};
  });
  auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ((*app)->run(), 7);
  EXPECT_EQ(setup_calls, 1);
  // run() turns the calling thread into the loop thread, so the hook runs on the test's own
  // thread.
  EXPECT_EQ(setup_thread, std::this_thread::get_id());
  EXPECT_FALSE((*app)->start_background());  // the loop has run
}

// The hook posts its task before the first work runs, yet that task comes last: run() calls the
// hook, then its own argument, then what is queued. The posted task ends the loop with 3.
TEST(App, RunsItsFirstWorkAfterTheSetupHookAndBeforeWorkPostedLater) {
  std::vector<std::string> order;
  AppBuilder builder;
  builder.setup([&](AppHandle app) -> core::Result<void> {
    order.push_back("setup");
    app.runtime().post([&order, app] {
      order.push_back("posted by setup");
      app.exit(3);
    });
    return {};
  });
  auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_TRUE(app) << app.error();
  const auto caller = std::this_thread::get_id();
  bool first_on_caller = false;
  EXPECT_EQ((*app)->run([&] {
    order.push_back("first");
    first_on_caller = std::this_thread::get_id() == caller;
  }),
            3);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "first", "posted by setup"}));
  EXPECT_TRUE(first_on_caller);
}

TEST(App, ASetupErrorEndsTheRunWithCodeOne) {
  AppBuilder builder;
  builder.setup([](AppHandle) -> core::Result<void> { return core::fail("tray menu failed"); });
  auto app = std::move(builder).build(app_context(), small_options());
  // The build succeeds because the hook is not called until run().
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  // run() returns no error text, just the code 1; the reason goes to stderr, so capturing has to
  // begin before this call.
  EXPECT_EQ((*app)->run(), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("tray menu failed"), std::string::npos);
}

TEST(App, BackgroundLoopRunsSetupAndShutdownJoinsIt) {
  std::promise<std::thread::id> setup_thread;
  AppBuilder builder;
  builder.setup([&](AppHandle) -> core::Result<void> {
    // A second set_value() would throw, so the promise also holds the hook to one call.
    setup_thread.set_value(std::this_thread::get_id());
    return {};
  });
  auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_TRUE(app);
  ASSERT_TRUE((*app)->start_background());
  // Blocks until the hook has run on the loop thread, which makes reading its thread id free of a
  // race.
  const auto loop_thread = setup_thread.get_future().get();
  EXPECT_NE(loop_thread, std::this_thread::get_id());
  EXPECT_FALSE((*app)->runtime().is_loop_thread());
  const auto where = (*app)->runtime().run_on_loop_and_wait([] { return std::this_thread::get_id(); });
  EXPECT_EQ(where, core::Result<std::thread::id>(loop_thread));
  // No exit code was requested, so shutdown() reports 0. Afterwards post() refuses work by
  // returning false.
  EXPECT_EQ((*app)->shutdown(), 0);
  EXPECT_FALSE((*app)->runtime().post([] {}));
}

TEST(AppHandle, StatesAreFoundByTypeAndAMissingOneNamesTheCommand) {
  AppBuilder builder;
  builder.manage(std::make_unique<SnipStateLike>(SnipStateLike{5}));
  auto app = std::move(builder).build(app_context(), small_options());
  ASSERT_TRUE(app);
  const AppHandle handle = (*app)->handle();
  EXPECT_EQ(handle.identifier(), "com.velmora.app");

  // The command name plays no part in the lookup; it appears in the error when the state is
  // missing.
  const auto snip = handle.state<SnipStateLike>("enter_snip_mode");
  ASSERT_TRUE(snip);
  EXPECT_EQ(snip->get().value, 5);
  // Both lookups lead to the same object, not to copies.
  EXPECT_EQ(handle.try_state<SnipStateLike>(), &snip->get());

  const auto missing = handle.state<OtherState>("get_shortcut");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "state not managed for field `state` on command `get_shortcut`; register it with manage() at start-up");
  EXPECT_EQ(handle.try_state<OtherState>(), nullptr);

  // States can still be added after the build. Here a duplicate is reported at once by a false
  // result, unlike on the builder.
  EXPECT_TRUE(handle.manage(std::make_unique<OtherState>(OtherState{"later"})));
  EXPECT_EQ(handle.try_state<OtherState>()->text, "later");
  EXPECT_FALSE(handle.manage(std::make_unique<OtherState>()));
}

// The loop is never started, and the lists are read straight after emitting, so listeners must
// have been called by the time emit() and emit_to() return.
TEST(AppHandle, EmitsToEveryWindowOrToOneLabel) {
  auto app = AppBuilder().build(app_context(), small_options());
  ASSERT_TRUE(app);
  const AppHandle handle = (*app)->handle();
  std::vector<std::string> main_seen, note_seen;
  const auto main = handle.events().subscribe("main", [&](const EmittedEvent& e) { main_seen.push_back(e.event); });
  const auto note = handle.events().subscribe("note_1", [&](const EmittedEvent& e) { note_seen.push_back(e.event); });
  ASSERT_TRUE(handle.emit("davore-opened", nullptr));
  ASSERT_TRUE(handle.emit_to("main", "notification-open-canvas", "c1"));
  EXPECT_EQ(main_seen, (std::vector<std::string>{"davore-opened", "notification-open-canvas"}));
  EXPECT_EQ(note_seen, std::vector<std::string>{"davore-opened"});
}

}  // namespace
}  // namespace velmora::shell
