// The dispatcher: exact name matching, the arm's parameter texts, inline and
// task commands, and the refusals that the shell answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "commands/bind.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "app_fixture.hpp"
#include "shell/call_router.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::app {
namespace {

using testing::Answer;
using testing::TestApp;

// Each test binds small handlers into a command registry, builds a test application on it, calls
// commands by name and compares the answer's value or error text. A handler works through its arm,
// which gives it arguments, window, state and application, and an error it returns becomes the
// refusal the caller reads. The registry is filled before the application is built on it. The
// threading tests hold handlers with latches captured by reference, so the latch must be counted
// down before the held call's answer is read. Refusal texts are mostly compared whole, so a change
// of wording breaks these tests.
std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The window mark is enforced: a command that does not act on the calling
// window cannot ask for it, whichever window calls.
TEST(CommandTable, OnlyCommandsMarkedForTheWindowMayAskForIt) {
  ASSERT_TRUE(commands::command_info(commands::CommandId::toggle_pin).takes_window);
  ASSERT_FALSE(commands::command_info(commands::CommandId::close_davore).takes_window);
  auto registry = std::make_shared<commands::CommandRegistry>();
  // Both commands get this same handler, so a difference between their answers can only come from
  // what the table says about each command.
  const auto label_of_window = [](commands::Arm& arm) -> core::Result<core::Json> {
    auto window = arm.window();
    if (!window) return core::fail(std::move(window.error()));
    return core::Json(window->label());
  };
  ASSERT_TRUE(registry->bind(commands::CommandId::toggle_pin, label_of_window));
  ASSERT_TRUE(registry->bind(commands::CommandId::close_davore, label_of_window));
  TestApp app(registry);
  EXPECT_EQ(app.call("toggle_pin").value, "main");
  EXPECT_EQ(app.call("close_davore").error(), "command close_davore does not take the calling window");
}

TEST(CommandTable, EveryNameFindsItselfAndNothingElse) {
  const auto& infos = commands::command_infos();
  // The lookup must give back the entry's own position. Two entries with the same name would fail
  // here, because one lookup can return only one of their two positions.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(commands::find_command(infos[i].name), i) << infos[i].name;
  }
}

TEST(CommandTable, NearMissesAreNotCommands) {
  const std::string forty(40, 'a');
  // A real command name of 34 bytes with five more added, so a lookup that compared only the
  // beginning would accept it.
  const std::string thirty_nine = "desktop_harness_computer_availableXXXXX";  // 39 bytes
  const struct {
    std::string name;
  } cases[] = {
      {""},
      {"list_tag"},                                        // 8 bytes
      {thirty_nine},
      {forty},
      {"browser_extension_accept_current_web_dragX"},      // 42 bytes
      {"list_assets "},                                   // trailing space
      {" list_assets"},
      {"List_assets"},
      {"LIST_ASSETS"},
      {"list_asset"},
      {"list-assets"},
      {std::string("list_assets\0", 12)},
  };
  // The last case passes its length of 12 to keep the trailing zero byte. Without it the string
  // would end after 11 letters and be the real name list_assets, which is found.
  for (const auto& c : cases) EXPECT_FALSE(commands::find_command(c.name).has_value()) << c.name;
}

// A registry in which every command answers its own name: each of the 310
// names reaches its own handler, through the inline or the task path.
TEST(Dispatcher, EachNameReachesItsOwnHandler) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  for (const auto& command : commands::command_infos()) {
    // Each handler owns a copy of the name it was bound under and answers with it. If the
    // dispatcher picked the wrong handler, the answer would carry another command's name, and the
    // comparison inside the handler would fail too.
    ASSERT_TRUE(registry->bind(command.name, [name = std::string(command.name)](commands::Arm& arm) -> core::Result<core::Json> {
      EXPECT_EQ(arm.command(), name);
      return core::Json(name);
    }));
  }
  TestApp app(registry);
  for (const auto& command : commands::command_infos()) {
    const Answer answer = app.call(std::string(command.name));
    ASSERT_TRUE(answer.ok) << command.name << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, command.name);
  }
}

TEST(Dispatcher, UnknownNamesAreAnsweredByTheShell) {
  TestApp app(testing::real_registry());
  // The real registry is used so that a refusal comes from the name alone. The names cover a
  // trailing space, a wrong capital, 40 bytes of letters and a single byte.
  for (const std::string name : {"list_assets ", "List_assets", "abcdefghijabcdefghijabcdefghijabcdefghij", "x"}) {
    // A page and a trusted caller hear the same: no command has the name.
    EXPECT_EQ(app.call(name).error(), not_found(name));
    EXPECT_EQ(app.call_trusted(name).error(), not_found(name));
  }
}

TEST(Dispatcher, CommandsWithoutAHandlerSayTheyAreNotAvailable) {
  // The registry is empty but both names are in the command table, so the lookup succeeds and only
  // the handler is absent. That is why the text differs from the one for an unknown name.
  TestApp app(std::make_shared<commands::CommandRegistry>());
  EXPECT_EQ(app.call("list_assets").error(), "list_assets: not available in this build");
  EXPECT_EQ(app.call("generate_cloud_images").error(), "generate_cloud_images: not available in this build");
}

TEST(Dispatcher, ArgumentsAreReadWithTheDispatcherTexts) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  // Set only after the argument has been read, so it tells whether the handler got past its early
  // return, not whether it was entered.
  bool handler_ran = false;
  ASSERT_TRUE(registry->bind("agent_cancel_openai", [&](commands::Arm& arm) -> core::Result<core::Json> {
    auto id = arm.arg<std::string>("requestId");
    if (!id) return core::fail(std::move(id.error()));
    handler_ran = true;
    return core::Json(*id);
  }));
  ASSERT_TRUE(registry->bind("get_video_thumb", [](commands::Arm& arm) -> core::Result<core::Json> {
    // There are two layers to unwrap: the outer result fails when the value has the wrong type or
    // range, and the inner optional is empty when the key is absent or null.
    auto width = arm.optional_arg<std::uint32_t>("width");
    if (!width) return core::fail(std::move(width.error()));
    return *width ? core::Json(**width) : core::Json("none");
  }));
  TestApp app(registry);

  // Keys are matched exactly: request_id does not count as requestId, so the argument is reported
  // as missing.
  EXPECT_EQ(app.call("agent_cancel_openai", {{"request_id", "r1"}}).error(),
            "invalid args `requestId` for command `agent_cancel_openai`: command agent_cancel_openai missing required "
            "key requestId");
  EXPECT_FALSE(handler_ran);
  EXPECT_EQ(app.call("agent_cancel_openai", {{"requestId", 7}}).error(),
            "invalid args `requestId` for command `agent_cancel_openai`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(app.call("agent_cancel_openai", {{"requestId", "r1"}}).value, "r1");

  EXPECT_EQ(app.call("get_video_thumb").value, "none");
  EXPECT_EQ(app.call("get_video_thumb", {{"width", nullptr}}).value, "none");
  EXPECT_EQ(app.call("get_video_thumb", {{"width", 3}}).value, 3);
  // A float is refused even when its value is whole, so 3 is accepted and 3.0 is not. The integer
  // -1 has an accepted type but lies outside u32, hence "invalid value" below rather than "invalid
  // type".
  EXPECT_EQ(app.call("get_video_thumb", {{"width", 3.0}}).error(),
            "invalid args `width` for command `get_video_thumb`: invalid type: floating point `3.0`, expected u32");
  EXPECT_EQ(app.call("get_video_thumb", {{"width", -1}}).error(),
            "invalid args `width` for command `get_video_thumb`: invalid value: integer `-1`, expected u32");
}

TEST(Dispatcher, AMissingStateOrWindowRejectsBeforeTheHandler) {
  // A type local to this test, so no part of the application can have registered a state for it
  // and the lookup has to fail.
  struct Unregistered {};
  auto registry = std::make_shared<commands::CommandRegistry>();
  ASSERT_TRUE(registry->bind("agent_ack_wallet_task", [](commands::Arm& arm) -> core::Result<core::Json> {
    auto state = arm.state<Unregistered>();
    if (!state) return core::fail(std::move(state.error()));
    return core::Json(true);
  }));
  ASSERT_TRUE(registry->bind("toggle_pin", [](commands::Arm& arm) -> core::Result<core::Json> {
    auto window = arm.window();
    if (!window) return core::fail(std::move(window.error()));
    return core::Json(window->label());
  }));
  TestApp app(registry);
  const std::string missing_state = app.call("agent_ack_wallet_task").error();
  // Only the command's name and the word "state" are required here, which leaves the rest of the
  // message free to change.
  EXPECT_NE(missing_state.find("agent_ack_wallet_task"), std::string::npos) << missing_state;
  EXPECT_NE(missing_state.find("state"), std::string::npos) << missing_state;

  // The label given with the call decides which window the handler sees. A label that belongs to
  // no window makes the call fail.
  EXPECT_EQ(app.call("toggle_pin", core::Json::object(), "note_2").value, "note_2");
  EXPECT_FALSE(app.call("toggle_pin", core::Json::object(), "no-such-window").ok);
}

TEST(Dispatcher, AThrowingHandlerBecomesARejectionAndTheLoopCarriesOn) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  ASSERT_TRUE(registry->bind("close_davore", [](commands::Arm&) -> core::Result<core::Json> {
    throw std::runtime_error("boom");
  }));
  // One the system had no memory for says so, in the text the bridge answers as busy.
  ASSERT_TRUE(registry->bind("get_shortcut", [](commands::Arm&) -> core::Result<core::Json> {
    throw std::bad_alloc();
  }));
  ASSERT_TRUE(registry->bind("open_davore", [](commands::Arm&) -> core::Result<core::Json> { return core::Json(true); }));
  TestApp app(registry);
  // The exception's what() text follows the command's name. The memory failure below gets a fixed
  // text of the shell instead, without the name.
  EXPECT_EQ(app.call("close_davore").error(), "close_davore failed: boom");
  EXPECT_EQ(app.call("get_shortcut").error(), shell::kNoMemoryForCallText);
  // Called after both throws on the same application, to show that it still answers.
  EXPECT_EQ(app.call("open_davore").value, true);
}

TEST(Dispatcher, InlineCommandsRunOnTheLoopAndTasksElsewhere) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  // A promise takes one value only, so each of the two commands may be called just once in this
  // test.
  std::promise<bool> inline_on_loop, task_on_loop;
  ASSERT_TRUE(registry->bind("open_davore", [&](commands::Arm& arm) -> core::Result<core::Json> {
    inline_on_loop.set_value(arm.app().runtime().is_loop_thread());
    return core::Json(nullptr);
  }));
  ASSERT_TRUE(registry->bind("get_auto_start", [&](commands::Arm& arm) -> core::Result<core::Json> {
    task_on_loop.set_value(arm.app().runtime().is_loop_thread());
    return core::Json(nullptr);
  }));
  TestApp app(registry);
  app.call("open_davore");
  app.call("get_auto_start");
  // Both calls have to come before these lines, since get waits for a value that only the handler
  // sets.
  EXPECT_TRUE(inline_on_loop.get_future().get());
  EXPECT_FALSE(task_on_loop.get_future().get());
}

TEST(Dispatcher, TaskCommandsMayAnswerOutOfOrder) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  // Declared before the application, and so destroyed after it, because the handler waits on it by
  // reference.
  std::latch second_done(1);
  ASSERT_TRUE(registry->bind("get_auto_start", [&](commands::Arm&) -> core::Result<core::Json> {
    second_done.wait();
    return core::Json("first");
  }));
  ASSERT_TRUE(registry->bind("set_auto_start", [&](commands::Arm&) -> core::Result<core::Json> {
    return core::Json("second");
  }));
  TestApp app(registry);
  // The call blocks until it is answered, so it needs a thread of its own. If answers had to keep
  // the order of the calls, the second call would wait for the first, which waits for a latch that
  // is counted down only after the second has returned.
  auto first = std::async(std::launch::async, [&] { return app.call("get_auto_start"); });
  const Answer second = app.call("set_auto_start");
  EXPECT_EQ(second.value, "second");
  second_done.count_down();
  EXPECT_EQ(first.get().value, "first");
}

TEST(Dispatcher, ATaskTheRuntimeRefusesIsStillAnswered) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  // Atomic because a task's handler would run on another thread than the one that reads the flag.
  std::atomic<bool> ran = false;
  ASSERT_TRUE(registry->bind("get_auto_start", [&](commands::Arm&) -> core::Result<core::Json> {
    ran = true;
    return core::Json(true);
  }));
  TestApp app(registry);
  // A pool that refuses tasks, as when it is shutting down or can have no thread.
  app.handle().runtime().tasks().shutdown();
  // The caller must get an answer even though its handler will never run; without the refusal text
  // this call would have nothing to return.
  const Answer answer = app.call("get_auto_start");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), commands::task_refused_text("get_auto_start"));
  EXPECT_FALSE(ran.load());
}

// Commands of a store run on its strand: off the loop, so an inline command
// is answered while a long one of the store is held, and in the order they
// came, so a read waits for the write before it. A strand whose pool no
// longer takes work still answers.
TEST(Dispatcher, StoreCommandsRunInOrderOffTheLoop) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  // The first latch tells the test that the write is inside its handler, the second keeps it there
  // until the test lets go.
  std::latch write_started(1), write_released(1);
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::atomic<bool> on_loop = false;
  // Called at the start of both store handlers. The flag is only ever set to true, so a single run
  // on the loop is enough to fail the test at the end.
  const auto note = [&](commands::Arm& arm) {
    if (arm.app().runtime().is_loop_thread() || shell::runs_loop_work()) on_loop = true;
    std::lock_guard lock(order_mutex);
    order.emplace_back(arm.command());
  };
  ASSERT_TRUE(registry->bind("upsert_assets", [&](commands::Arm& arm) -> core::Result<core::Json> {
    note(arm);
    write_started.count_down();
    write_released.wait();
    return core::Json(1);
  }));
  ASSERT_TRUE(registry->bind("list_assets", [&](commands::Arm& arm) -> core::Result<core::Json> {
    note(arm);
    return core::Json("listed");
  }));
  ASSERT_TRUE(registry->bind("open_davore", [](commands::Arm&) -> core::Result<core::Json> { return core::Json("here"); }));
  // The store is assigned apart from the binding. Both commands name the same store, "library",
  // and therefore share one strand; that is what puts the read behind the write.
  registry->run_on_store(commands::CommandId::upsert_assets, commands::Store{"library"});
  registry->run_on_store(commands::CommandId::list_assets, commands::Store{"library"});
  TestApp app(registry);

  auto write = std::async(std::launch::async, [&] { return app.call("upsert_assets"); });
  // Without this wait the read could reach the strand first, and the expected order would depend
  // on thread timing.
  write_started.wait();
  auto read = std::async(std::launch::async, [&] { return app.call("list_assets"); });
  // The loop is free while the store's write is held.
  EXPECT_EQ(app.call("open_davore").value, "here");
  {
    // The lock is needed because the handlers append from other threads. The list must hold the
    // write alone here, as the write is still held.
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(order, std::vector<std::string>{"upsert_assets"}) << "a read of the store overtook its write";
  }
  write_released.count_down();
  EXPECT_EQ(write.get().value, 1);
  EXPECT_EQ(read.get().value, "listed");
  // Read without the lock, which is fine at this point: both answers have arrived, so both
  // handlers have already made their entry.
  EXPECT_EQ(order, (std::vector<std::string>{"upsert_assets", "list_assets"}));
  EXPECT_FALSE(on_loop.load());

  // Store commands draw on the blocking pool, so this is the one to shut down here, not the task
  // pool. The refusal has the same text in both cases.
  app.handle().runtime().blocking().shutdown();
  EXPECT_EQ(app.call("list_assets").error(), commands::task_refused_text("list_assets"));
}

// A command bound on its caller runs on the thread that gives the call, if
// that caller may run calls itself (a bridge io thread), while the loop is
// busy with something else; the access check still comes first. Every other
// command, and the same one from a caller that may not, waits for the loop.
TEST(Dispatcher, ACommandBoundOnItsCallerRunsThereWhileTheLoopIsBusy) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  // The binder takes a function with typed parameters and the key for each one. With the payload
  // {"name": "toggle"} used below, the answer is "toggle here".
  ASSERT_TRUE(commands::bind_on_caller<commands::CommandId::get_shortcut>(
      *registry, [](const std::string& name) { return name + " here"; }, "name"));
  ASSERT_TRUE(registry->bind("list_assets", [](commands::Arm&) -> core::Result<core::Json> { return core::Json("listed"); }));
  TestApp app(registry);
  EXPECT_TRUE(app.app().runs_on_caller("get_shortcut"));
  // An ordinary command, another shortcut command, an unknown name and a plug-in command: each
  // must report that it does not run on its caller.
  for (const std::string_view other : {"list_assets", "update_shortcut", "no_such_command", "plugin:fs|read_file"}) {
    EXPECT_FALSE(app.app().runs_on_caller(other)) << other;
  }

  std::latch loop_held(1), loop_released(1);
  // Let go however the test ends, before the application shuts down.
  struct Release {
    std::latch& latch;
    bool done = false;
    void now() {
      // Runs once by hand and again from the destructor, so the exchange lets only the first call
      // count down. Taking a latch below zero is undefined behaviour.
      if (!std::exchange(done, true)) latch.count_down();
    }
    ~Release() { now(); }
  } release{loop_released};
  ASSERT_TRUE(app.handle().runtime().post([&] {
    loop_held.count_down();
    loop_released.wait();
  }));
  // Until the posted work has begun, the loop could still serve calls, and the checks below would
  // prove nothing.
  loop_held.wait();
  struct Sent {
    std::promise<Answer> answer;
    // Initialised from the promise above it, so the two members must stay in this order.
    std::future<Answer> answered = answer.get_future();
  };
  // Hands the call to the router and returns without waiting for the answer, since a blocking call
  // would hang while the loop is held. The answer callback shares ownership of the result, which
  // stays alive even if the test ends before the answer comes.
  const auto send = [&](std::string command, bool may_run_on_caller, std::string window = "main",
                        context::CallOrigin origin = context::CallOrigin::local()) {
    auto sent = std::make_shared<Sent>();
    shell::route_call(app.app(), shell::IncomingCall{
                                     .command = std::move(command),
                                     .webview = {window, window, std::move(origin)},
                                     .payload = core::Json{{"name", "toggle"}},
                                     .headers = {},
                                     .answer = [sent](bool ok, core::Json value) {
                                       sent->answer.set_value(Answer{ok, std::move(value)});
                                     },
                                     .may_run_on_caller = may_run_on_caller,
                                 });
    return sent;
  };
  const auto on_caller = send("get_shortcut", true);
  // A wait of zero seconds accepts only an answer that was already there when the router returned.
  ASSERT_EQ(on_caller->answered.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the call waited for the loop";
  EXPECT_EQ(on_caller->answered.get().value, "toggle here");
  // The refusal is also ready at once with the loop still held, so the access check does not need
  // the loop either.
  const auto refused = send("get_shortcut", true, "workbench-browser-1", context::CallOrigin::remote("https://example.com/"));
  ASSERT_EQ(refused->answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(refused->answered.get().error(), "Command get_shortcut not allowed by ACL");

  // Each of these lacks one of the two conditions: the first caller may not run calls itself, and
  // the second command is not bound on its caller.
  const auto from_loop_only = send("get_shortcut", false);
  const auto other_command = send("list_assets", true);
  // Both calls are already sent, so these 20 ms count for the second one too, and it needs no
  // further wait.
  EXPECT_EQ(from_loop_only->answered.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(other_command->answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.now();
  EXPECT_EQ(from_loop_only->answered.get().value, "toggle here");
  EXPECT_EQ(other_command->answered.get().value, "listed");
}

TEST(Dispatcher, TheAccessCheckComesFirst) {
  TestApp app(testing::real_registry());
  EXPECT_EQ(app.call("plugin:window|start_resize_dragging", core::Json::object(), "snip").error(),
            "Command plugin:window|start_resize_dragging not allowed by ACL");
  // A page that is not ours may call nothing, not even application commands.
  EXPECT_EQ(app.call("desktop_harness_system_available", core::Json::object(), "workbench-browser-1",
                     context::CallOrigin::remote("https://example.com/"))
                .error(),
            "Command desktop_harness_system_available not allowed by ACL");
  // Any label of our own pages may call application commands.
  EXPECT_EQ(app.call("desktop_harness_system_available", core::Json::object(), "snip").value, false);
}

}  // namespace
}  // namespace velmora::app
