// The application-access confirmation of desktop-control calls: shown on the
// call's channel, answered by desktop_harness_answer_app_access, remembered
// per conversation and application, withdrawn on every way out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>

#include "core/json/write.hpp"
#include "harness/app_access.hpp"
#include "harness/local_tools.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/request_registration.hpp"
#include "harness_fixture.hpp"
#include "platform/program_names.hpp"
#include "shell/channels.hpp"

namespace velmora::harness {
namespace {

using namespace std::chrono_literals;
using testing::HarnessApp;

// Both identities are 64 hexadecimal digits, the length whose neighbours 63 and 65 are refused
// further down. The second one mixes digits with capital F, so upper case has to be accepted too.
const std::string kPaintId(64, 'a');
const std::string kMailId = std::string(32, '0') + std::string(32, 'F');

// Long enough for any answer a test gives, short enough that a call which
// asks when it should not fails instead of hanging.
constexpr auto kAnswerLimit = 10s;

// An app with the computer-use program in place and a described desktop of
// two applications, and the front end's confirmation channel.
class AppAccess : public ::testing::Test {
 protected:
  AppAccess() {
    h.state->limits.app_access_answer = kAnswerLimit;
    // The directories must come first, since an output file stream creates a file but not the
    // folders above it. The program itself is just an empty file.
    std::filesystem::create_directories((h.runtime.runtime() / platform::kComputerUseHelper).parent_path());
    std::ofstream(h.runtime.runtime() / platform::kComputerUseHelper) << "";
    // The windows differ on purpose: "w1" is a text id and 7 a number, which lets the full-access
    // test see which of them survives. The second application has neither a path nor a window.
    const core::Json desktop{
        {"apps",
         {{{"id", kPaintId},
           {"name", "画板"},
           {"executablePath", "/usr/bin/paint"},
           {"windows", {{{"windowId", "w1"}, {"title", "未命名"}}, {{"windowId", 7}, {"title", "无编号"}}}}},
          {{"id", kMailId}, {"name", "邮件"}, {"windows", core::Json::array()}}}}};
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a test can start a call.
    std::ofstream(h.runtime.runtime() / "standin-desktop.json") << core::write_json(desktop);
    // Messages are queued under the lock, in the order they arrive, because calls run on other
    // threads than the test body that reads them.
    channel_ = h.app->handle().channels().open([this](std::uint64_t, const core::Json& message) {
      const std::lock_guard lock(mutex_);
      messages_.push_back(message);
      arrived_.notify_all();
    });
  }

  // Starts the call on a thread of its own and returns at once. A call that asks stays blocked
  // until it is answered, and the test body has to be free to read the challenge and answer it.
  std::future<test::Answer> start(const core::Json& args, const std::string& key = "chat-conversation-1",
                                  bool with_channel = true, const std::string& request_id = "t1") {
    core::Json call{{"conversationId", key}, {"requestId", request_id}, {"tool", "desktop_control"}, {"args", args}};
    // Without a channel the member is left out altogether, not sent as null.
    if (with_channel) call["onAppAccess"] = shell::ChannelRegistry::argument_for(channel_);
    // The async policy is needed: a deferred call would begin only at get(), and a test that waits
    // for the confirmation first would wait in vain. The arguments move into the closure because
    // they must outlive this function.
    return std::async(std::launch::async,
                      [this, call = std::move(call)] { return h.app->call("desktop_harness_local_tool", call); });
  }

  // The next confirmation message; fails the test after a generous wait.
  core::Json next_message() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a message that came before the wait began. The 20 seconds exceed
    // the 10 of kAnswerLimit, so the closing message of a call that ran out of time is still
    // caught.
    if (!arrived_.wait_for(lock, 20s, [this] { return !messages_.empty(); })) {
      ADD_FAILURE() << "no confirmation message";
      return nullptr;
    }
    // Taking the message out means the next read gives the one after it, so a test reads the
    // confirmation first and its withdrawal second.
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

  // Counts what has arrived and not been read. Zero shows that a call asked nothing only once that
  // call has returned, so tests get its result first.
  std::size_t messages_waiting() {
    const std::lock_guard lock(mutex_);
    return messages_.size();
  }

  // Runs on the caller's thread while the asking call is still pending on its own. The window is a
  // parameter so that a test can answer from a wrong one.
  test::Answer answer(const std::string& challenge, bool allowed, const std::string& window = "main") {
    return h.app->call("desktop_harness_answer_app_access", {{"challenge", challenge}, {"allowed", allowed}}, window);
  }

  // Runs one call that asks the user, answers it and checks the messages.
  test::Answer confirm(const core::Json& args, bool allowed, const std::string& key = "chat-conversation-1") {
    auto call = start(args, key);
    // The challenge is known only from this message, so it has to be read before an answer can be
    // given.
    const auto show = next_message();
    const std::string challenge = show.value("challenge", "");
    EXPECT_EQ(challenge.size(), 32u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789abcdef"), std::string::npos) << challenge;
    EXPECT_TRUE(answer(challenge, allowed).ok);
    auto result = call.get();
    // The comparison is exact: the withdrawal carries the same challenge and the close mark and
    // nothing else.
    EXPECT_EQ(next_message(), (core::Json{{"challenge", challenge}, {"close", true}}));
    return result;
  }

  // The mode belongs to one conversation, so a test has to set it under the key its calls use.
  void set_mode(const char* mode, const std::string& key = "chat-conversation-1") {
    h.app->call_ok("desktop_harness_permission", {{"conversationId", key}, {"permission", mode}});
  }

  HarnessApp h;
  std::uint64_t channel_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<core::Json> messages_;
};

TEST_F(AppAccess, AnswersAreShownOnceAndRememberedPerConversation) {
  const core::Json list{{"operation", "list_windows"}, {"app", "画板"}};
  auto show_call = start(list);
  const auto show = next_message();
  EXPECT_EQ(show["name"], "画板");
  EXPECT_EQ(show["path"], "/usr/bin/paint");
  ASSERT_TRUE(answer(show["challenge"], true).ok);
  const auto allowed = show_call.get();
  ASSERT_TRUE(allowed.ok) << allowed.error();
  EXPECT_EQ(next_message()["close"], true);
  // Asked, not granted automatically: the window list comes back whole.
  EXPECT_EQ(allowed.value["windows"][0]["title"], "未命名");

  // Remembered for this conversation and application: nothing is shown.
  const auto again = start({{"operation", "observe"}, {"app", kPaintId}}).get();
  // The first call gave the application by name and this one by id, and one answer serves both.
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(messages_waiting(), 0u);

  // A refusal is remembered as firmly; the script answers it.
  EXPECT_EQ(confirm({{"operation", "list_windows"}, {"app", "邮件"}}, false).error(), "用户没有允许访问这个应用");
  // No answer is given here. Had the call asked again, it would have ended after the 10 seconds
  // with the timeout text instead of this one.
  EXPECT_EQ(start({{"operation", "list_windows"}, {"app", "邮件"}}).get().error(), "用户没有允许访问这个应用");
  EXPECT_EQ(messages_waiting(), 0u);

  // Another conversation is asked again.
  const auto other = confirm(list, true, "chat-conversation-2");
  EXPECT_TRUE(other.ok) << other.error();
}

TEST_F(AppAccess, FullAccessListsWindowsWithoutAskingAndKeepsOnlyTheirIds) {
  set_mode("full");
  const auto listed = start({{"operation", "list_windows"}, {"app", "画板"}}).get();
  ASSERT_TRUE(listed.ok) << listed.error();
  // Two windows go in and one comes out: the titles are dropped, and the window whose id is the
  // number 7 is left out entirely.
  EXPECT_EQ(listed.value, (core::Json{{"appId", kPaintId}, {"windows", {{{"windowId", "w1"}}}}}));
  EXPECT_EQ(messages_waiting(), 0u);
  // The automatic grant is not remembered: any other operation still asks.
  EXPECT_TRUE(confirm({{"operation", "observe"}, {"app", "画板"}}, true).ok);

  // A window list without its windows array is refused.
  h.runtime.script_answers(
      {{"local-tools", {{{"applicationAccess", {{"id", kMailId}, {"name", "邮件"}}}}, {{"result", {{"appId", "x"}}}}}}});
  // The script first asks for access, which full mode grants without a message, and then returns a
  // result that holds only an appId.
  EXPECT_EQ(start({{"operation", "list_windows"}, {"app", "邮件"}}).get().error(), "窗口列表无效");
}

TEST_F(AppAccess, BadRequestsFromTheScriptAreRefusedBeforeAnythingIsShown) {
  const struct {
    core::Json access;
    std::string error;
  } cases[] = {
      {{{"id", std::string(63, 'a')}, {"name", "x"}}, "窗口助手返回的应用身份无效"},
      {{{"id", std::string(65, 'a')}, {"name", "x"}}, "窗口助手返回的应用身份无效"},
      {{{"id", std::string(63, 'a') + "g"}, {"name", "x"}}, "窗口助手返回的应用身份无效"},
      {{{"id", 5}, {"name", "x"}}, "窗口助手返回的应用身份无效"},
      {{{"id", kPaintId}, {"name", ""}}, "应用名称无效"},
      {{{"id", kPaintId}}, "应用名称无效"},
  };
  for (const auto& c : cases) {
    h.runtime.script_answers({{"local-tools", {{{"applicationAccess", c.access}}}}});
    // Nobody answers in this loop, so each error has to come from the check of the request itself.
    EXPECT_EQ(start({{"operation", "observe"}, {"app", "画板"}}).get().error(), c.error) << c.access;
  }
  // One check after the loop is enough, since a message from an earlier case would still be
  // waiting here.
  EXPECT_EQ(messages_waiting(), 0u);

  // A channel argument that names no channel refuses the call outright.
  for (const core::Json& bad : {core::Json("nope"), core::Json(5), core::Json("__CHANNEL__:999999")}) {
    // Called directly because start() can only pass the fixture's real channel. The three values
    // are text of another form, a number, and a well-formed argument whose channel was not opened.
    const auto refused = h.app->call("desktop_harness_local_tool", {{"conversationId", "chat-conversation-1"},
                                                                    {"requestId", "c"},
                                                                    {"tool", "desktop_control"},
                                                                    {"args", {{"operation", "observe"}}},
                                                                    {"onAppAccess", bad}});
    EXPECT_TRUE(refused.error().starts_with("invalid args `onAppAccess` for command `desktop_harness_local_tool`"))
        << bad << " " << refused.error();
  }

  // Without a channel the user cannot be asked.
  h.runtime.script_answers(core::Json::object());
  EXPECT_EQ(start({{"operation", "observe"}, {"app", "画板"}}, "chat-conversation-1", false).get().error(),
            "请从主聊天窗口确认应用访问");
}

// The member in an answer of another tool (one that runs in the sandbox) is
// just that tool's final answer.
TEST_F(AppAccess, TheMemberInAnotherToolsAnswerIsItsFinalAnswer) {
  VELMORA_SKIP_WITHOUT_SANDBOXES();
  // The 63-character id would be refused in a desktop-control answer, so getting 3 back shows that
  // the member was not read as an access request.
  h.runtime.script_answers(
      {{"local-tools", {{{"applicationAccess", {{"id", std::string(63, 'a')}, {"name", "x"}}}, {"result", 3}}}}});
  const auto project = h.app->call("desktop_harness_local_tool", {{"conversationId", "chat-conversation-1"},
                                                                  {"requestId", "p"},
                                                                  {"tool", "local_project"},
                                                                  {"args", {{"operation", "list"}}}});
  EXPECT_EQ(project.value, 3);
  EXPECT_EQ(messages_waiting(), 0u);
}

TEST(AppAccessText, NamesAndPathsLoseControlCharactersAndAreCut) {
  // The limit counts characters, not bytes, and applies after the removal: the last case loses its
  // line break and then keeps three characters, which are nine bytes. U+0085 is a control
  // character and goes, while U+00A0 stays.
  const struct {
    std::string text;
    std::size_t limit;
    std::string kept;
  } cases[] = {
      {"\x01\x1f\x7f", 240, ""},
      {"a\tb\u0085c\u00a0d", 240, "abc\u00a0d"},
      {std::string(300, 'n'), 240, std::string(240, 'n')},
      {"画板\n画板", 3, "画板画"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_app_text(c.text, c.limit), c.kept) << c.text;

  // A name of control characters alone is read as an empty one without an error, and the path of
  // 1100 letters is cut to 1024.
  const auto request = read_app_access_request(
      {{"id", kMailId}, {"name", "\x01\x02"}, {"executablePath", std::string(1100, 'p') + "\n"}});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->id, kMailId);
  EXPECT_EQ(request->name, "");
  EXPECT_EQ(request->executable_path, std::string(1024, 'p'));
  // A path that is not text counts as no path and does not refuse the request.
  EXPECT_EQ(read_app_access_request({{"id", kMailId}, {"name", "n"}, {"executablePath", 3}})->executable_path, "");
}

TEST_F(AppAccess, AnswersOnlyFromTheMainWindowForALiveChallenge) {
  auto call = start({{"operation", "observe"}, {"app", "画板"}});
  const std::string challenge = next_message()["challenge"];
  // An answer from the wrong window must not use up the challenge: the same one is accepted from
  // the main window two steps later.
  EXPECT_EQ(answer(challenge, true, "note_1").error(), "应用授权只能在主窗口中确认");
  EXPECT_EQ(answer(std::string(32, '0'), true).error(), "此应用授权请求已结束");
  ASSERT_TRUE(answer(challenge, true).ok);
  // The late refusal changes nothing, as the call still ends with the access it was given.
  EXPECT_EQ(answer(challenge, false).error(), "此应用授权请求已结束");
  EXPECT_TRUE(call.get().ok);
}

TEST_F(AppAccess, AnUnansweredConfirmationTimesOutAndIsWithdrawn) {
  // Set before the call starts, so that its wait runs under the short limit.
  h.state->limits.app_access_answer = 300ms;
  auto call = start({{"operation", "observe"}, {"app", "画板"}});
  const std::string challenge = next_message()["challenge"];
  EXPECT_EQ(call.get().error(), "应用访问确认超时");
  EXPECT_EQ(next_message(), (core::Json{{"challenge", challenge}, {"close", true}}));
  // The script's process must not outlive the call that gave up waiting.
  EXPECT_TRUE(testing::processes_running(h.runtime.runtime() / "local-tools.mjs").empty());
  EXPECT_EQ(answer(challenge, true).error(), "此应用授权请求已结束");
  // Nothing was decided: the next call asks again.
  h.state->limits.app_access_answer = kAnswerLimit;
  EXPECT_TRUE(confirm({{"operation", "observe"}, {"app", "画板"}}, true).ok);
}

TEST_F(AppAccess, StoppingDuringTheConfirmationWithdrawsItAndStopsTheCall) {
  h.state->limits.cancel = 500ms;
  auto call = start({{"operation", "observe"}, {"app", "画板"}});
  const std::string challenge = next_message()["challenge"];
  // "t1" is the default request id of start(). Reading the challenge first makes sure the stop
  // arrives while the confirmation is open.
  ASSERT_TRUE(cancel_harness_request(*h.agent, "t1"));
  EXPECT_EQ(call.get().error(), kToolStoppedText);
  EXPECT_EQ(next_message(), (core::Json{{"challenge", challenge}, {"close", true}}));
  EXPECT_EQ(answer(challenge, true).error(), "此应用授权请求已结束");
  EXPECT_TRUE(testing::processes_running(h.runtime.runtime() / "local-tools.mjs").empty());
}

TEST_F(AppAccess, ConfirmationsAreShownOneAtATime) {
  // The two calls need different request ids, because both are pending at the same time.
  auto first = start({{"operation", "observe"}, {"app", "画板"}}, "chat-conversation-1", true, "a");
  const std::string challenge = next_message()["challenge"];
  // The same pair from a second call waits for the first decision and
  // then uses it instead of asking.
  auto second = start({{"operation", "list_windows"}, {"app", "画板"}}, "chat-conversation-1", true, "b");
  // Still pending after 300 milliseconds means the second call is held back.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(answer(challenge, true).ok);
  EXPECT_TRUE(first.get().ok);
  const auto listed = second.get();
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_EQ(next_message()["close"], true);
  // One confirmation and one withdrawal were read for two calls, and nothing is left over.
  EXPECT_EQ(messages_waiting(), 0u);
}

TEST(AppAccessSlot, AnEndThatGoesAwayClosesTheOther) {
  {
    auto [sender, receiver] = make_app_access_slot();
    { const auto gone = std::move(sender); }
    // The sender was moved into the inner block and destroyed there, so the wait ends as closed
    // instead of using its five seconds.
    EXPECT_EQ(receiver.wait(5s, nullptr).outcome, AppAccessReceiver::Outcome::closed);
  }
  {
    auto [sender, receiver] = make_app_access_slot();
    { const auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(true));
  }
  {
    // A stop that is raised when the answer is there too wins.
    auto [sender, receiver] = make_app_access_slot();
    LocalOperationTracker stop;
    ASSERT_TRUE(sender.send(true));
    // Both are in place before the wait begins, so the outcome shows which one takes precedence
    // and does not depend on timing.
    stop.raise_stop();
    EXPECT_EQ(receiver.wait(5s, &stop).outcome, AppAccessReceiver::Outcome::stopped);
  }
}

}  // namespace
}  // namespace velmora::harness
