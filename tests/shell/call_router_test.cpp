/*
 * Follows a page's call from IncomingCall through the access check to a plug-in or the invoke
 * handler, and back to the page as a single answer. Commands of the form plugin:name|operation go
 * to the named plug-in and others to the handler; when the target declines, the shell itself
 * answers "not found". Until a test starts the loop in the background, the test thread counts as
 * the loop thread and calls are routed synchronously. Tests that start the loop dispatch through
 * AppBridgeHost, wait for the answer and shut the app down before their locals go away.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_bridge_host.hpp"
#include "shell/app_builder.hpp"
#include "shell/call_router.hpp"
#include "shell/calling_window.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::shell {
namespace {

using test::app_context;
using test::small_options;

// Every answer a call received, in order.
struct Answers {
  // ok is true for a resolved call and false for a rejected one; value then holds the result or
  // the error text.
  struct Answer {
    bool ok;
    core::Json value;
  };
  // Guards received, since a sink may be called on the loop thread or a task thread while the test
  // reads.
  std::mutex mutex;
  std::vector<Answer> received;
  // Lets a test wait for an answer from another thread. Its future can be taken only once, so each
  // awaited call needs its own Answers.
  std::promise<void> first;

  // The sink keeps a bare pointer to this object, which must therefore outlive the call and stay
  // where it is.
  AnswerSlot::Sink sink() {
    return [this](bool ok, core::Json value) {
      std::lock_guard lock(mutex);
      received.push_back({ok, std::move(value)});
      // Set for the first answer only, as a second set_value() would throw. Later answers are
      // still stored, so a test can count them and notice a call answered twice.
      if (received.size() == 1) first.set_value();
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect it while answers may still
  // arrive.
  std::vector<Answer> all() {
    std::lock_guard lock(mutex);
    return received;
  }
};

// One label serves as both the webview's and the window's, as for a window's own page. Arguments
// are an empty object.
IncomingCall call_from(std::string window, std::string command, Answers& answers,
                       context::CallOrigin origin = context::CallOrigin::local()) {
  return IncomingCall{std::move(command), WebViewRef{window, window, std::move(origin)}, core::Json::object(), {},
                      answers.sink()};
}

// A plug-in offering the operations it is given; it resolves each call with
// the operation's name and keeps whether a grant admitted the call.
class EchoPlugin final : public Plugin {
 public:
  EchoPlugin(std::string name, std::vector<std::string> operations)
      : name_(std::move(name)), operations_(std::move(operations)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view operation, CommandCall&& call) override {
    // Declining leaves the call untouched: it is only bound by reference and not moved from, so
    // the shell can still answer it.
    if (std::ranges::find(operations_, operation) == operations_.end()) return false;
    admitted_by_grant = call.grant != nullptr;
    call.resolver.resolve(std::string(operation));
    return true;
  }
  // Written only for calls the plug-in accepts; a declined operation leaves the previous value.
  bool admitted_by_grant = false;

 private:
  std::string name_;
  std::vector<std::string> operations_;
};

class CallRouterTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need that in the function that uses them.
  void build(CommandHandler handler = nullptr) {
    AppBuilder builder;
    auto plugin = std::make_unique<EchoPlugin>("dialog", std::vector<std::string>{"open"});
    // Taken before ownership passes to the builder; it stays valid as long as the app keeps the
    // plug-in.
    dialog = plugin.get();
    builder.plugin(std::move(plugin));
    // Registered so that the refused resize call in the first test has a real target: its refusal
    // can then only come from the access check.
    builder.plugin(std::make_unique<EchoPlugin>("window", std::vector<std::string>{"start_resize_dragging"}));
    if (handler) builder.invoke_handler(std::move(handler));
    auto built = std::move(builder).build(app_context(), small_options());
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
  }

  // The loop is not started: this thread is the loop thread, so the call is
  // routed at once. Returns its one answer.
  Answers::Answer route(std::string window, std::string command,
                        context::CallOrigin origin = context::CallOrigin::local()) {
    // A local is enough because the answer arrives before route_call() returns; a later one would
    // write to a destroyed object.
    Answers answers;
    route_call(*app, call_from(std::move(window), std::move(command), answers, std::move(origin)));
    const auto all = answers.all();
    // Catches a call left without an answer as well as one answered twice, for each test that goes
    // through route().
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Answers::Answer{false, "no answer"} : all.front();
  }

  std::unique_ptr<App> app;
  EchoPlugin* dialog = nullptr;
};

TEST_F(CallRouterTest, RefusedCallsNeverReachAHandler) {
  int handler_calls = 0;
  build([&](CommandCall) {
    ++handler_calls;
    return true;
  });
  struct Case {
    const char* window;
    const char* command;
    context::CallOrigin origin;
  };
  const Case cases[] = {
      {"note_1", "plugin:window|start_resize_dragging", context::CallOrigin::local()},  // "main" only
      {"desktop-pet", "plugin:dialog|open", context::CallOrigin::local()},
      {"main", "list_assets", context::CallOrigin::remote("https://example.com/")},  // no remote grants
      {"main", "no_such_command", context::CallOrigin::local()},                     // granted to nobody
  };
  for (const Case& c : cases) {
    const auto answer = route(c.window, c.command, c.origin);
    EXPECT_FALSE(answer.ok);
    // The refusal quotes the whole command, such as "plugin:dialog|open", whereas the "not found"
    // text for a plug-in's operation names just the operation.
    EXPECT_EQ(answer.value, "Command " + std::string(c.command) + " not allowed by ACL");
  }
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(CallRouterTest, PluginCallsGoToTheNamedPluginOrAreAnsweredNotFound) {
  build();
  {
    const auto answer = route("main", "plugin:dialog|open");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "open");
    EXPECT_TRUE(dialog->admitted_by_grant);
  }
  {
    // The access check admits this call and the plug-in exists, but EchoPlugin was given only
    // "open" and returns false.
    const auto answer = route("main", "plugin:dialog|message");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command message not found");
  }
  {
    // The access check admits this one too, but build() registers no plug-in of that name, so the
    // text names the plug-in instead of the operation.
    const auto answer = route("note_2", "plugin:clipboard-manager|write_text");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "plugin clipboard-manager not found");
  }
  {
    // Named by no grant either: a page hears what a trusted caller hears.
    const auto answer = route("main", "plugin:no-such-plugin|open");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "plugin no-such-plugin not found");
  }
}

TEST_F(CallRouterTest, TheShellAnswersNotFoundWhenTheHandlerDropsTheCall) {
  std::optional<CommandCall> seen;
  build([&](CommandCall call) {
    // Kept in a local because the call may be moved away before the return.
    const bool known = call.command == "get_shortcut";
    if (known) {
      // Resolved before the move, while this call still owns its resolver.
      call.resolver.resolve("Alt+Space");
      seen = std::move(call);
    }
    // False makes the shell answer, even though the handler's own copy of the call is gone by
    // then.
    return known;
  });
  {
    const auto answer = route("snip", "list_assets");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command list_assets not found");
  }
  {
    const auto answer = route("note_1", "get_shortcut");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "Alt+Space");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->webview.label, "note_1");
    EXPECT_EQ(seen->webview.window_label, "note_1");
    EXPECT_NE(seen->grant, nullptr);  // the grant to every window label
  }
}

// The first answer, 1, wins; the rejection, the 2 and the shell's answer after the false return
// are dropped. route() also checks that just one reached the sink.
TEST_F(CallRouterTest, ACallIsAnsweredOnlyOnce) {
  build([](CommandCall call) {
    call.resolver.resolve(1);
    call.resolver.reject("too late");
    call.resolver.resolve(2);
    return false;  // and the shell's own "not found" is ignored too
  });
  const auto answer = route("main", "list_assets");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, 1);
}

TEST_F(CallRouterTest, TrustedCallsSkipTheAccessCheck) {
  std::vector<bool> granted;
  build([&](CommandCall call) {
    granted.push_back(call.grant != nullptr);
    return false;
  });
  Answers answers;
  // The same command is refused by the access check when it comes from "main" through
  // route_call(). Here it reaches the handler, with a null grant and no window label.
  route_trusted_call(*app, call_from("", "no_such_command", answers));
  const auto all = answers.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].value, "Command no_such_command not found");
  EXPECT_EQ(granted, std::vector<bool>{false});
}

TEST_F(CallRouterTest, CallsFromOtherThreadsAreRoutedOnTheLoopAndAnsweredLater) {
  std::thread::id handler_thread;
  build([&](CommandCall call) {
    handler_thread = std::this_thread::get_id();
    // A task command: answered from the task pool after the handler returned.
    auto held = std::make_shared<CommandCall>(std::move(call));
    // The result of spawn() doubles as the handler's: if the task is not accepted, the call counts
    // as not taken.
    return app->runtime().spawn([held] { held->resolver.resolve("from a task"); });
  });
  ASSERT_TRUE(app->start_background());
  const auto loop_thread = app->runtime().run_on_loop_and_wait([] { return std::this_thread::get_id(); });

  Answers answers;
  AppBridgeHost host(*app);
  host.dispatch(call_from("main", "list_assets", answers));
  // handler_thread is written before the task that answers is spawned, so waiting here makes it
  // visible to this thread.
  answers.first.get_future().wait();
  const auto all = answers.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].value, "from a task");
  EXPECT_EQ(handler_thread, *loop_thread);

  // Once the application has shut down, a call still gets its answer.
  app->shutdown();
  Answers late;
  route_call(*app, call_from("main", "list_assets", late));
  // Read without waiting: after shutdown the refusal is delivered before route_call() returns.
  const auto refused = late.all();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].value, "the application is shutting down");
}

// A caller that allows it (the web bridge's io threads) runs the call on
// its own thread while the loop is idle, as loop work; other callers' calls
// run on the loop thread.
TEST_F(CallRouterTest, ACallerThatAllowsItRunsTheCallItselfWhileTheLoopIsIdle) {
  std::thread::id handler_thread;
  bool handler_was_loop_work = false;
  build([&](CommandCall call) {
    handler_thread = std::this_thread::get_id();
    // Must be true in both passes: a call run on the caller's thread counts as loop work for its
    // duration, so is_loop_thread() does not simply compare with one fixed thread.
    handler_was_loop_work = app->runtime().is_loop_thread();
    call.resolver.resolve("inline");
    return true;
  });
  ASSERT_TRUE(app->start_background());
  const auto loop_thread = app->runtime().run_on_loop_and_wait([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(loop_thread);
  AppBridgeHost host(*app);
  for (const bool allowed : {true, false}) {
    // The loop may still be ending its last turn: an allowed call is sent
    // again until one finds it idle.
    for (int attempt = 0; attempt < (allowed ? 100000 : 1); ++attempt) {
      // Fresh for each attempt, because the promise inside can be fulfilled only once.
      Answers answers;
      IncomingCall call = call_from("main", "list_assets", answers);
      call.may_run_on_caller = allowed;
      host.dispatch(std::move(call));
      answers.first.get_future().wait();
      ASSERT_EQ(answers.all().size(), 1u);
      EXPECT_EQ(answers.all()[0].value, "inline");
      EXPECT_TRUE(handler_was_loop_work);
      // Ends the retries once a call ran on this thread. In the pass that forbids it there is a
      // single attempt, which must have run on the loop thread.
      if (handler_thread == std::this_thread::get_id()) break;
    }
    EXPECT_EQ(handler_thread, allowed ? std::this_thread::get_id() : *loop_thread) << allowed;
  }
  app->shutdown();
}

TEST_F(CallRouterTest, TheCallingWindowIsTheWindowWhoseOnlyWebViewCalled) {
  build();
  const auto make_call = [](std::string webview, std::string window) {
    return CommandCall{
        "resize_current_window", WebViewRef{std::move(webview), std::move(window), {}}, {}, {}, {}, nullptr};
  };
  const auto main = calling_window(app->desktop(), make_call("main", "main"));
  ASSERT_TRUE(main);
  EXPECT_EQ(main->label(), "main");
  // The first pair fails because the webview's label differs from its window's. The second has
  // matching labels, but no window called "desktop-pet" was built.
  for (const auto& call : {make_call("child", "main"), make_call("desktop-pet", "desktop-pet")}) {
    const auto refused = calling_window(app->desktop(), call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "current webview is not a window's webview");
  }

  // Works the other way round: from a window's label to a reference to its webview, with the
  // origin taken as local for the app's own page.
  const auto webview = window_webview(app->desktop(), "note_1");
  ASSERT_TRUE(webview);
  EXPECT_EQ(webview->window_label, "note_1");
  EXPECT_EQ(webview->origin.kind, context::OriginKind::local);
  EXPECT_EQ(page_origin("https://example.com/a").kind, context::OriginKind::remote);
  EXPECT_EQ(page_origin("about:blank").url, "about:blank");
}

}  // namespace
}  // namespace velmora::shell
