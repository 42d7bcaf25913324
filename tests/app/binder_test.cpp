// The typed binder: named arguments decoded by the record layer into a plain
// function, the call's context by parameter type, the answer encoded from what
// the function returns, and the blocking-pool variant.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app_fixture.hpp"
#include "commands/bind.hpp"
#include "core/json/record.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"
#include "platform/system_services.hpp"

namespace velmora::commands {
namespace {

struct Span {
  std::int32_t from = 0;
  std::int32_t to = 0;
};

struct Counter {
  int calls = 0;
};

// A record that holds records of its own kind.
struct Outline {
  std::string title;
  std::vector<Outline> children;
  std::optional<Span> span;
};

}  // namespace
}  // namespace velmora::commands

template <>
struct velmora::core::JsonRecord<velmora::commands::Span> {
  static constexpr std::string_view name = "Span";
  static constexpr auto fields =
      std::tuple{core::field("from", &velmora::commands::Span::from), core::field("to", &velmora::commands::Span::to)};
};

template <>
struct velmora::core::JsonRecord<velmora::commands::Outline> {
  using T = velmora::commands::Outline;
  static constexpr std::string_view name = "Outline";
  static constexpr auto fields =
      std::tuple{core::field("title", &T::title), core::field("children", &T::children), core::field("span", &T::span)};
};

namespace velmora::commands {
namespace {

using app::testing::TestApp;

// Functions of the shapes handlers have.
core::Result<Span> widen(const Span& span, std::int32_t by) {
  if (by < 0) return core::fail("cannot widen by a negative amount");
  return Span{span.from - by, span.to + by};
}

std::string greet(std::optional<std::string> name) { return "hello " + name.value_or("nobody"); }

// What the console lists: the JSON arguments in order, the call's context
// left out, each with its JSON type and whether it may be left out.
TEST(Binder, TheRegistryKeepsEachCommandsArgumentsForTheConsole) {
  CommandRegistry registry;
  const auto shapes = [](const shell::AppHandle&, const Span&, std::int32_t, std::optional<bool>, const PathArg&,
                         const std::vector<std::string>&, std::optional<double>, const core::Json&) {};
  ASSERT_TRUE(bind<CommandId::agent_cancel_openai>(registry, shapes, "span", "by", "flag", "path", "names", "ratio",
                                                   "value"));
  ASSERT_TRUE(bind<CommandId::get_video_thumb>(registry, greet, "name"));
  std::vector<std::tuple<std::string, std::string, bool>> read;
  for (const ArgumentInfo& argument : registry.arguments(index_of(CommandId::agent_cancel_openai))) {
    read.emplace_back(argument.name, argument.type, argument.optional);
  }
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {
      {"span", "object", false}, {"by", "integer", false},  {"flag", "boolean", true}, {"path", "string", false},
      {"names", "array", false}, {"ratio", "number", true}, {"value", "any", false}};
  EXPECT_EQ(read, expected);
  // The call form's template: a record by its fields; an optional value
  // without fields is left out (null).
  core::Json examples = core::Json::object();
  for (const ArgumentInfo& argument : registry.arguments(index_of(CommandId::agent_cancel_openai))) {
    examples[std::string(argument.name)] = argument.example();
  }
  EXPECT_EQ(examples, core::Json::parse(R"({"span":{"from":0,"to":0},"by":0,"flag":null,"path":"","names":[],
                                            "ratio":null,"value":null})"));
  ASSERT_EQ(registry.arguments(index_of(CommandId::get_video_thumb)).size(), 1u);
  EXPECT_TRUE(registry.arguments(index_of(CommandId::get_video_thumb))[0].optional);
  EXPECT_TRUE(registry.arguments(index_of(CommandId::list_assets)).empty());  // not bound
}

// A record within itself is shown once (its list of its own kind empty); an
// optional record is shown by its fields.
TEST(Binder, AnExampleOfARecordThatHoldsItselfShowsItOnce) {
  EXPECT_EQ(argument_example<std::optional<Outline>>(),
            core::Json::parse(R"({"title":"","children":[],"span":{"from":0,"to":0}})"));
  EXPECT_EQ(argument_example<std::vector<Outline>>(),
            core::Json::parse(R"([{"title":"","children":[],"span":{"from":0,"to":0}}])"));
}

TEST(Binder, ArgumentsAreDecodedInOrderAndTheAnswerEncoded) {
  auto registry = std::make_shared<CommandRegistry>();
  ASSERT_TRUE(bind<CommandId::agent_cancel_openai>(*registry, widen, "span", "by"));
  ASSERT_TRUE(bind<CommandId::get_video_thumb>(*registry, greet, "name"));
  TestApp app(registry);

  const auto answer = app.call("agent_cancel_openai", {{"span", {{"from", 2}, {"to", 5}}}, {"by", 1}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, (core::Json{{"from", 1}, {"to", 6}}));
  // The function's own failure is the rejection.
  EXPECT_EQ(app.call("agent_cancel_openai", {{"span", {{"from", 2}, {"to", 5}}}, {"by", -1}}).error(),
            "cannot widen by a negative amount");
  // The first argument that cannot be read rejects the call, with the dispatcher's texts.
  EXPECT_EQ(app.call("agent_cancel_openai", {{"by", "x"}}).error(),
            "invalid args `span` for command `agent_cancel_openai`: command agent_cancel_openai missing required "
            "key span");
  EXPECT_EQ(app.call("agent_cancel_openai", {{"span", {{"from", 2}, {"to", 5}}}, {"by", 1.5}}).error(),
            "invalid args `by` for command `agent_cancel_openai`: invalid type: floating point `1.5`, expected i32");

  // An optional argument may be absent or null.
  EXPECT_EQ(app.call("get_video_thumb").value, "hello nobody");
  EXPECT_EQ(app.call("get_video_thumb", {{"name", nullptr}}).value, "hello nobody");
  EXPECT_EQ(app.call("get_video_thumb", {{"name", "ada"}}).value, "hello ada");
}

TEST(Binder, NothingToSayAnswersNull) {
  auto registry = std::make_shared<CommandRegistry>();
  std::atomic<int> ran = 0;
  ASSERT_TRUE(bind<CommandId::close_davore>(*registry, [&] { ++ran; }));
  ASSERT_TRUE(bind<CommandId::open_davore>(*registry, [&]() -> core::Result<void> {
    ++ran;
    return {};
  }));
  ASSERT_TRUE(bind<CommandId::get_shortcut>(*registry, []() -> std::optional<std::string> { return std::nullopt; }));
  TestApp app(registry);
  for (const char* name : {"close_davore", "open_davore", "get_shortcut"}) {
    const auto answer = app.call(name);
    EXPECT_TRUE(answer.ok) << name;
    EXPECT_TRUE(answer.value.is_null()) << name;
  }
  EXPECT_EQ(ran, 2);
}

TEST(Binder, ContextParametersComeFromTheCall) {
  auto registry = std::make_shared<CommandRegistry>();
  ASSERT_TRUE(bind<CommandId::toggle_pin>(*registry, [](const shell::Window& window, bool pinned) {
    return window.label() + (pinned ? " pinned" : " free");
  }, "pinned"));
  ASSERT_TRUE(bind<CommandId::agent_ack_wallet_task>(*registry, [](Managed<Counter> counter) { return ++counter->calls; }));
  ASSERT_TRUE(bind<CommandId::get_davore_right_edge>(*registry, [](const shell::AppHandle& app, const Arm& arm) {
    return app.identifier() + " " + std::string(arm.command());
  }));
  TestApp app(registry);

  EXPECT_EQ(app.call("toggle_pin", {{"pinned", true}}, "note_2").value, "note_2 pinned");
  EXPECT_FALSE(app.call("toggle_pin", {{"pinned", true}}, "no-such-window").ok);
  EXPECT_EQ(app.call("get_davore_right_edge").value, "com.velmora.app get_davore_right_edge");

  // A state nobody manages rejects the call; once managed, the function gets it.
  const std::string missing = app.call("agent_ack_wallet_task").error();
  EXPECT_NE(missing.find("agent_ack_wallet_task"), std::string::npos) << missing;
  ASSERT_TRUE(app.handle().manage(std::make_unique<Counter>()));
  EXPECT_EQ(app.call("agent_ack_wallet_task").value, 1);
  EXPECT_EQ(app.call("agent_ack_wallet_task").value, 2);
}

TEST(Binder, BlockingWorkRunsOffTheCallingThreadAndFailuresAreAnswered) {
  auto registry = std::make_shared<CommandRegistry>();
  // close_davore runs inline, on the event loop: the blocking pool is another thread.
  ASSERT_TRUE(bind<CommandId::close_davore>(*registry, [](const Arm&) { return true; }));
  std::atomic<std::thread::id> loop_thread{};
  std::atomic<std::thread::id> work_thread{};
  ASSERT_TRUE(bind<CommandId::open_davore>(*registry, [&] { loop_thread = std::this_thread::get_id(); }));
  ASSERT_TRUE(bind_blocking<CommandId::get_davore_right_edge>(*registry, [&](std::int32_t value) {
    work_thread = std::this_thread::get_id();
    if (value < 0) throw std::runtime_error("boom");
    return value * 2;
  }, "value"));
  TestApp app(registry);
  ASSERT_TRUE(app.call("open_davore").ok);
  EXPECT_EQ(app.call("get_davore_right_edge", {{"value", 21}}).value, 42);
  EXPECT_NE(work_thread.load(), loop_thread.load());
  EXPECT_EQ(app.call("get_davore_right_edge", {{"value", -1}}).error(), "blocking task failed: boom");
}

// A command's own text for a job the pool failed covers only that case: the
// function's own failures and the inline check's refusals pass unchanged, and
// a refused call never reaches the function.
TEST(Binder, APoolFailureAnswersTheCommandsOwnText) {
  struct Case {
    OnPoolFailure on_failure;
    std::string pool_failure;
  };
  for (const Case& each : {Case{OnPoolFailure::prefix("任务失败："), "任务失败：blocking task failed: boom"},
                           Case{OnPoolFailure::replace("操作未能完成"), "操作未能完成"},
                           Case{OnPoolFailure{}, "blocking task failed: boom"}}) {
    SCOPED_TRACE(each.pool_failure);
    auto registry = std::make_shared<CommandRegistry>();
    std::atomic<int> runs = 0;
    const auto refuse_zero = [](const Arm& arm) -> core::Result<void> {
      auto value = arm.arg<std::int32_t>("value");
      VELMORA_TRY(value);
      if (*value == 0) return core::fail("zero is refused");
      return {};
    };
    ASSERT_TRUE(bind_blocking<CommandId::get_davore_right_edge>(
        *registry, InlineCheck{refuse_zero}, each.on_failure,
        [&](std::int32_t value) -> core::Result<std::int32_t> {
          ++runs;
          if (value < 0) throw std::runtime_error("boom");
          if (value > 100) return core::fail("too wide");
          return value * 2;
        },
        "value"));
    TestApp app(registry);
    EXPECT_EQ(app.call("get_davore_right_edge", {{"value", 21}}).value, 42);
    EXPECT_EQ(app.call("get_davore_right_edge", {{"value", -1}}).error(), each.pool_failure);
    EXPECT_EQ(app.call("get_davore_right_edge", {{"value", 101}}).error(), "too wide");
    EXPECT_EQ(app.call("get_davore_right_edge", {{"value", 0}}).error(), "zero is refused");
    EXPECT_EQ(runs.load(), 3);
  }
}

// A function that answers later starts its work and returns: the event loop
// serves other calls while the work goes on, and the call is answered when
// the work ends (its failure before that answers at once; an answer dropped
// unanswered still answers).
TEST(Binder, AFunctionThatAnswersLaterLeavesTheLoopFree) {
  auto registry = std::make_shared<CommandRegistry>();
  std::mutex mutex;
  std::vector<LaterAnswer> pending;
  ASSERT_TRUE(bind<CommandId::start_file_drag>(*registry, [&](LaterAnswer answer, std::int32_t start) -> core::Result<void> {
    if (start < 0) return core::fail("refused before starting");
    std::lock_guard lock(mutex);
    if (start == 0) return {};  // the answer goes unanswered
    pending.push_back(std::move(answer));
    return {};
  }, "start"));
  ASSERT_TRUE(bind<CommandId::close_davore>(*registry, [] { return std::string("served"); }));
  TestApp app(registry);

  auto first = std::async(std::launch::async, [&] { return app.call("start_file_drag", {{"start", 1}}); });
  auto second = std::async(std::launch::async, [&] { return app.call("start_file_drag", {{"start", 2}}); });
  // Both have started and neither holds the loop: another inline call is answered.
  for (int wait = 0; wait < 2000; ++wait) {
    {
      std::lock_guard lock(mutex);
      if (pending.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(app.call("close_davore").value, "served");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::vector<LaterAnswer> started;
  {
    std::lock_guard lock(mutex);
    started = std::move(pending);
  }
  ASSERT_EQ(started.size(), 2u);
  // Answered from another thread, each once: a second finish is ignored.
  std::thread([&] {
    started[0].finish(core::Result<core::Json>(core::Json("ended")));
    started[0].finish(core::Result<void>(core::fail("too late")));
    started[1].finish(core::Result<void>(core::fail("the drag failed")));
  }).join();
  // Which call started first is the loop's choice: one answer each.
  const test::Answer one = first.get();
  const test::Answer two = second.get();
  const test::Answer& resolved = one.ok ? one : two;
  const test::Answer& rejected = one.ok ? two : one;
  EXPECT_TRUE(resolved.ok);
  EXPECT_EQ(resolved.value, "ended");
  EXPECT_EQ(rejected.error(), "the drag failed");

  EXPECT_EQ(app.call("start_file_drag", {{"start", -1}}).error(), "refused before starting");
  EXPECT_EQ(app.call("start_file_drag", {{"start", 0}}).error(), ended_without_answer_text("start_file_drag"));
  started.clear();
}

// Leave to wait is the binder's alone to give, and only where the function
// runs off the event loop.
TEST(Binder, OnlyTasksAndBlockingWorkMayWait) {
  static_assert(bind_detail::may_wait_in<CommandId::choose_result_directory, bind_detail::RunInline>());
  static_assert(bind_detail::may_wait_in<CommandId::list_assets, bind_detail::RunOnBlockingPool<bind_detail::NoInlineCheck>>());
  static_assert(!bind_detail::may_wait_in<CommandId::list_assets, bind_detail::RunInline>());
  static_assert(!bind_detail::may_wait_in<CommandId::start_file_drag, bind_detail::RunInline>());
  static_assert(!std::is_default_constructible_v<MayWait>);
  auto registry = std::make_shared<CommandRegistry>();
  ASSERT_TRUE(bind<CommandId::choose_result_directory>(*registry, [](MayWait) { return std::string("task"); }));
  ASSERT_TRUE(bind_blocking<CommandId::list_assets>(*registry, [](MayWait) { return std::string("pool"); }));
  TestApp app(registry);
  EXPECT_EQ(app.call("choose_result_directory").value, "task");
  EXPECT_EQ(app.call("list_assets").value, "pool");
}

// What a handler reaches through the app's services (app.services()): each
// waiting member, asked for with and without leave to wait.
template <class Leave>
concept picks_folder_with = requires(platform::SystemServices& services, Leave leave) {
  services.dialogs()->pick_folder(leave, platform::FolderPickRequest{});
};
template <class Leave>
concept opens_file_dialog_with = requires(platform::SystemServices& services, Leave leave) {
  services.dialogs()->open_file(leave, platform::OpenFileRequest{});
};
template <class Leave>
concept saves_file_dialog_with = requires(platform::SystemServices& services, Leave leave) {
  services.dialogs()->save_file(leave, platform::SaveFileRequest{});
};
template <class Leave>
concept confirms_with = requires(platform::SystemServices& services, Leave leave) {
  services.dialogs()->confirm(leave, platform::ConfirmRequest{});
};
template <class Leave>
concept opens_with = requires(platform::SystemServices& services, Leave leave) {
  services.opener()->open(leave, std::string());
};
// The same members asked for without it, as the services stood before.
template <class S>
concept picks_folder_without_leave = requires(S& services) {
  services.dialogs()->pick_folder(platform::FolderPickRequest{});
};
template <class S>
concept opens_file_dialog_without_leave = requires(S& services) {
  services.dialogs()->open_file(platform::OpenFileRequest{});
};
template <class S>
concept saves_file_dialog_without_leave = requires(S& services) {
  services.dialogs()->save_file(platform::SaveFileRequest{});
};
template <class S>
concept confirms_without_leave = requires(S& services) { services.dialogs()->confirm(platform::ConfirmRequest{}); };
template <class S>
concept opens_without_leave = requires(S& services) { services.opener()->open(std::string()); };
template <class S>
concept starts_without_leave = requires(S& services) { services.opener()->start(std::string()); };

// No side door around the rule above: an inline handler holds the app and
// so its services, but the dialogs and the opener's waiting open take the
// leave it cannot get, while the opener's start, which never waits, takes none.
TEST(Binder, TheServicesThatWaitTakeLeaveToWait) {
  static_assert(picks_folder_with<MayWait> && opens_file_dialog_with<MayWait> && saves_file_dialog_with<MayWait> &&
                confirms_with<MayWait> && opens_with<MayWait>);
  using Services = platform::SystemServices;
  static_assert(!picks_folder_without_leave<Services> && !opens_file_dialog_without_leave<Services> &&
                !saves_file_dialog_without_leave<Services> && !confirms_without_leave<Services> &&
                !opens_without_leave<Services>);
  static_assert(starts_without_leave<Services>);
  // An app handle is no leave, nor is anything an inline handler is given.
  static_assert(!confirms_with<shell::AppHandle> && !opens_with<shell::AppHandle> && !confirms_with<LaterAnswer>);
}

TEST(Binder, ACommandIsBoundOnce) {
  CommandRegistry registry;
  ASSERT_TRUE(bind<CommandId::close_davore>(registry, [] {}));
  EXPECT_EQ(bind<CommandId::close_davore>(registry, [] {}).error(), "command close_davore is bound twice");
  EXPECT_EQ(registry.bind("no_such_command", [](Arm&) -> core::Result<core::Json> { return core::Json(); }).error(),
            "cannot bind unknown command no_such_command");
}

}  // namespace
}  // namespace velmora::commands
