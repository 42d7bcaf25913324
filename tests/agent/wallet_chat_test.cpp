// The agent chat over cloud wallet tasks, end to end against the fake cloud.
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "agent/wallet_tasks.hpp"
#include "agent_cloud_fixture.hpp"
#include "support/time_factor.hpp"

namespace velmora::agent {
namespace {

using core::Json;
using testing::chat_request;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A missing file reads as an empty string, which the journal checks can tell from the "{}" of an
// emptied journal.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the body of a poll answer. The task id is always "t1", whatever path the poll used, and a
// null result leaves the member out, as for a task that still runs.
Json task_status(std::string status, Json result = nullptr) {
  Json answer = {{"taskId", "t1"}, {"status", status}, {"stage", "model"}, {"progress", 40}};
  if (!result.is_null()) answer["result"] = std::move(result);
  return answer;
}

// A status answer of a task that succeeded with `text`.
test::ScriptedResponse succeeded_with(std::string text) {
  return test::ScriptedResponse{.status = 200,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = task_status("succeeded", Json{{"output_text", std::move(text)}}).dump(),
                                .delay = {},
                                .fault = {}};
}

class WalletChat : public testing::AgentCloudTest {};

// The whole path of a chat: the POST creates the task, the GET finds it finished, and the stored
// result is turned into the events a live stream would have sent.
TEST_F(WalletChat, ChatCompletionsAnswerIsReEmittedAndJournalledUntilAcknowledged) {
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  const Json result = Json::parse(
      R"({"choices":[{"message":{"content":"Hello"},"finish_reason":"stop"}],"usage":{"total_tokens":3}})");
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200, task_status("succeeded", result));

  const Json answer = app_->call_ok("agent_openai_chat", chat_request("c1"));
  // The comparison is on text, so it pins the order of the members too, and that reasoning and
  // toolCalls are present even when empty.
  EXPECT_EQ(answer.dump(),
            R"({"requestId":"c1","content":"Hello","reasoning":"","toolCalls":[],"finishReason":"stop",)"
            R"("usage":{"total_tokens":3}})");
  // The first status comes from the submission and the second from the poll; usage is sent ahead
  // of the text.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status", "usage", "content_delta", "completed"}));
  const auto events = this->events();
  EXPECT_EQ(events[0].dump(),
            R"({"kind":"status","progress":0,"requestId":"c1","stage":"queued","status":"queued","taskId":"t1"})");
  EXPECT_EQ(events[3]["delta"], "Hello");
  EXPECT_EQ(events[4]["timestamp"], 1'800'000'002'000);

  const Json sent = Json::parse(cloud_.requests().at(0).body);
  EXPECT_EQ(sent["type"], "agent_chat");
  EXPECT_EQ(sent["requestId"], "c1");
  EXPECT_EQ(sent["payload"]["usageContext"], "chat");
  EXPECT_FALSE(sent["payload"].contains("model"));  // the default setting lets the cloud choose
  // Request 0 is the submission and request 1 the poll, which has to carry the bearer token as
  // well.
  EXPECT_EQ(*cloud_.requests().at(1).header("authorization"), "Bearer " + std::string(test::kFakeCloudToken));

  const auto journal = cloud_.app_data_dir() / "agent_wallet_tasks.json";
  // The entry outlives the completed chat. Only the acknowledgement removes it, so an answer that
  // the caller never took in can still be fetched.
  EXPECT_EQ(read_text(journal), R"({"c1":"t1"})");
  EXPECT_TRUE(app_->call_ok("agent_ack_wallet_task", {{"requestId", "c1"}}).is_null());
  EXPECT_EQ(read_text(journal), "{}");
}

TEST_F(WalletChat, JournalledRequestIsTakenOverWithoutANewSubmission) {
  // The entry has to be on disk before the chat starts, as it is what replaces the submission.
  std::ofstream(cloud_.app_data_dir() / "agent_wallet_tasks.json") << R"({"c2":"t1"})";
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200, task_status("succeeded", Json{{"output_text", "again"}}));
  EXPECT_EQ(app_->call_ok("agent_openai_chat", chat_request("c2"))["content"], "again");
  // A single request, and that a GET, proves that the finished task was picked up and not paid for
  // by a second one.
  ASSERT_EQ(cloud_.request_count(), 1u);
  EXPECT_EQ(cloud_.requests().at(0).method, "GET");
  // There was no submission, so no queued status comes first.
  EXPECT_EQ(events().at(0)["status"], "running");
}

TEST_F(WalletChat, CancellationDeletesTheTaskAndEndsThePoll) {
  // The slash in the task id tests the escaping: both the poll and the DELETE must ask for
  // "t%2F1", or the id would split into two path segments.
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t/1"}, {"status", "queued"}});
  cloud_.reply_json("GET", "/v1/ai/tasks/t%2F1", 200, task_status("running"));
  std::atomic<bool> cancelled = false;
  on_pause_ = [&] {
    // The hook can run at more than one pause, and the exchange makes sure that the cancel command
    // is sent once.
    if (!cancelled.exchange(true)) {
      EXPECT_TRUE(app_->call_ok("agent_cancel_openai", {{"requestId", "r1"}}).is_null());
    }
  };
  EXPECT_EQ(app_->call_error("agent_openai_chat", chat_request("r1")), "Agent 请求已取消");
  bool deleted = false;
  // The && binds tighter than |=, so one matching request sets the flag and later ones cannot
  // clear it.
  for (const auto& request : cloud_.requests()) deleted |= request.method == "DELETE" && request.target == "/v1/ai/tasks/t%2F1";
  EXPECT_TRUE(deleted);
  EXPECT_EQ(events().back()["kind"], "error");
  EXPECT_EQ(events().back()["error"], "Agent 请求已取消");
  // The settled task leaves the journal, and the id is free again.
  EXPECT_EQ(read_text(cloud_.app_data_dir() / "agent_wallet_tasks.json"), "{}");
  auto guard = state_->cancelled_request_ids->lock();
  ASSERT_TRUE(guard);
  EXPECT_TRUE((*guard)->empty());
}

// The chat's pauses on the application's clock itself (no recording hook),
// on a clock that never moves: only a stop can end the pause between polls.
class WalletChatStop : public WalletChat {
 protected:
  // Runs the chat on its own thread, waits until it has reported the queued status, calls stop and
  // returns the chat's error text. It checks on the way that the clock stood still and that no
  // poll was sent.
  std::string chat_stopped_while_pausing(const std::function<void()>& stop) {
    // Without the hook the pause waits on the app's clock, which moves only when a test advances
    // it.
    state_->pause = nullptr;
    cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
    cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200, task_status("running"));
    const auto clock_before = clock_->now_monotonic();
    // The launch policy matters: a deferred call would not start until get(), and the queued
    // status would never appear.
    auto chat = std::async(std::launch::async, [this] { return app_->call_error("agent_openai_chat", chat_request("p1")); });
    // The queued status is the chat's last step before its first pause.
    const auto queued = [this] {
      for (const Json& event : events()) {
        if (event.value("stage", "") == "queued") return true;
      }
      return false;
    };
    // The deadline uses real time, since the test clock stands still and could never reach it.
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(seconds(20));
    while (!queued() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    // A failed check must not return here: the future's destructor waits for the chat, which would
    // hang without the stop below.
    EXPECT_TRUE(queued());
    stop();
    if (chat.wait_for(test::scaled(seconds(20))) != std::future_status::ready) {
      ADD_FAILURE() << "the stop did not end the pause";
      // The failure is already recorded; this only frees the thread so that get() can return.
      clock_->advance(std::chrono::hours(1));  // lets the chat end on its poll budget
      return chat.get();
    }
    EXPECT_EQ(clock_->now_monotonic(), clock_before) << "the pause ended by the stop, not by the clock";
    // The stop may arrive just before the pause begins or during it. In both cases the chat must
    // end without asking for the task's state, though a DELETE is allowed.
    for (const auto& request : cloud_.requests()) {
      EXPECT_NE(request.method, "GET") << "no poll after the stop";
    }
    return chat.get();
  }
};

// Beyond ending the pause, the command must also delete the task in the cloud.
TEST_F(WalletChatStop, TheCancelCommandEndsAPauseAtOnce) {
  EXPECT_EQ(chat_stopped_while_pausing([this] {
              EXPECT_TRUE(app_->call_ok("agent_cancel_openai", {{"requestId", "p1"}}).is_null());
            }),
            "Agent 请求已取消");
  bool deleted = false;
  for (const auto& request : cloud_.requests()) deleted |= request.method == "DELETE" && request.target == "/v1/ai/tasks/t1";
  EXPECT_TRUE(deleted);
  // The chat's stop signal left the registry with the chat.
  auto signals = state_->harness_cancel_signals.lock();
  ASSERT_TRUE(signals);
  EXPECT_TRUE((*signals)->empty());
}

// Shutdown ends the chat with the same text as a cancel command, through a signal that is not tied
// to one request id.
TEST_F(WalletChatStop, TheAppStoppingEndsAPauseAtOnce) {
  EXPECT_EQ(chat_stopped_while_pausing([this] { state_->app_stopping->raise(); }), "Agent 请求已取消");
}

// A task that runs past the sign-in's cached token renews the session and
// polls on until the poll budget, whose own text ends the chat.
TEST_F(WalletChat, APollPastTheTokenCacheRenewsTheSessionAndEndsOnItsBudget) {
  cloud_.serve_accounts();
  cloud_.sign_in_renewable(app_->handle());
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200, task_status("running"));
  // Each pause costs a minute of clock time, so the token cache and then the poll budget run out
  // without real waiting.
  on_pause_ = [this] { clock_->advance(seconds(60)); };

  // The text promises that the task can be taken over again, so running out of budget is not
  // reported as a failure of the task.
  EXPECT_EQ(app_->call_error("agent_openai_chat", chat_request("long")),
            "后台任务查询超时，任务可能仍在服务器运行；再次请求会继续接管原任务");
  EXPECT_GE(cloud_.renewals(), 1u);
  // A set keeps each distinct token once; two entries mean that the token changed between polls.
  // The path filter leaves out the submission and the account calls.
  std::set<std::string> bearers;
  for (const auto& request : cloud_.requests()) {
    if (request.path == "/v1/ai/tasks/t1") bearers.insert(*request.header("authorization"));
  }
  EXPECT_GE(bearers.size(), 2u) << "the polls after the renewal carry the renewed token";
}

TEST_F(WalletChat, PassingFaultsBackOffTwoFourEightSixteenThirty) {
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  std::atomic<int> polls = 0;
  cloud_.reply("GET", "/v1/ai/tasks/t1", [&](const test::RecordedRequest&) {
    // Polls 1 to 5 fail and the sixth succeeds, just enough to reach the longest wait.
    if (++polls <= 5) return test::ScriptedResponse{.status = 503, .headers = {}, .body = "down", .delay = {}, .fault = {}};
    return succeeded_with("ok");
  });
  EXPECT_EQ(app_->call_ok("agent_openai_chat", chat_request("b1"))["content"], "ok");
  std::vector<int> attempts;
  std::vector<int> poll_counts;
  for (const Json& event : events()) {
    if (event.contains("retryAttempt")) {
      attempts.push_back(event["retryAttempt"].get<int>());
      poll_counts.push_back(event["pollCount"].get<int>());
    }
  }
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5}));
  // The two counters agree only because every poll so far has failed.
  EXPECT_EQ(poll_counts, (std::vector<int>{1, 2, 3, 4, 5}));
  // A pause of 2 s comes before each of the six polls, and each of the five failures adds its own
  // wait after it. That makes 11 pauses; the last wait is 30 s because doubling 16 would pass the
  // cap.
  const std::vector<milliseconds> expected{seconds(2), seconds(2), seconds(2), seconds(4),  seconds(2), seconds(8),
                                           seconds(2), seconds(16), seconds(2), seconds(30), seconds(2)};
  EXPECT_EQ(pauses(), expected);
}

// After the 503 it is unknown whether the task was accepted, so the chat asks for it by request
// id. The 404 says there is none, and only then is the submission sent again.
TEST_F(WalletChat, LostSubmissionIsReconnectedByRequestId) {
  cloud_.reply_json("POST", "/v1/ai/tasks", 503, {{"message", "busy"}});
  cloud_.reply_json("GET", "/v1/ai/tasks/by-request/agent_chat/k1", 404, {{"error", "not_found"}});
  std::atomic<int> posts = 0;
  cloud_.reply("POST", "/v1/ai/tasks", [&](const test::RecordedRequest&) {
    const bool first = ++posts == 1;
    return test::ScriptedResponse{.status = first ? 503 : 202,
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = first ? R"({"message":"busy"})" : R"({"taskId":"t1","status":"queued"})",
                                  .delay = {},
                                  .fault = {}};
  });
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200, task_status("succeeded", Json{{"output_text", "back"}}));
  EXPECT_EQ(app_->call_ok("agent_openai_chat", chat_request("k1"))["content"], "back");
  EXPECT_EQ(posts.load(), 2);
  const Json reconnecting = events().at(0);
  // This is the first event of all: no queued status may be sent before a submission has
  // succeeded.
  EXPECT_EQ(reconnecting.dump(),
            R"({"kind":"status","requestId":"k1","retryAttempt":1,"retryLimit":5,"stage":"reconnecting","status":"running"})");
  const auto pauses = this->pauses();
  ASSERT_GE(pauses.size(), 5u);
  // The waiting starts in steps of 100 ms, half a second over the first five. Only this beginning
  // is compared, because the pauses of the polling follow it.
  EXPECT_EQ(std::vector<milliseconds>(pauses.begin(), pauses.begin() + 5), std::vector<milliseconds>(5, milliseconds(100)));
}

// Only 202 counts as accepted: the 200 row fails although its body looks like a queued task. A 413
// has a fixed text of its own, and a 202 without a status is a format error that names the missing
// field.
TEST_F(WalletChat, NonReconnectableFailuresEndWithTheirTexts) {
  const struct {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {429, R"({"message":"slow down"})", "提交后台任务 HTTP 429 Too Many Requests：slow down"},
      {200, R"({"taskId":"t1","status":"queued"})", "提交后台任务 HTTP 200 OK：服务暂不可用"},
      {413, R"({})", "发送内容过大，请减少附件数量或稍后重试。"},
      {202, R"({"taskId":"t1"})", "后台任务提交响应格式无效：missing field `status`"},
  };
  for (const auto& c : cases) {
    cloud_.reply("POST", "/v1/ai/tasks",
                 test::ScriptedResponse{.status = c.status, .headers = {}, .body = c.body, .delay = {}, .fault = {}});
    // A canvas-text request is never reconnected, so every answer is judged as it stands.
    Json request = chat_request("canvas_text_agent_1");
    // All rows share one request id, so this also shows that a failed chat releases its id and is
    // not taken for a duplicate.
    EXPECT_EQ(app_->call_error("agent_openai_chat", request), c.text) << c.status;
  }
  // Here the body is no JSON, and the read error takes precedence over the text for 413.
  cloud_.reply("POST", "/v1/ai/tasks", test::ScriptedResponse{.status = 413, .headers = {}, .body = "<html>", .delay = {}, .fault = {}});
  EXPECT_TRUE(app_->call_error("agent_openai_chat", chat_request("canvas_text_agent_2")).starts_with("读取后台任务提交响应失败："));
}

// A head that arrived is the cloud's answer even when its body breaks off:
// the submission reports a failed read (the task may be accepted, so it is not
// sent again), and a poll retries with the read failure as its detail.
TEST_F(WalletChat, AnAnswerCutShortAfterItsHeadIsAFailedRead) {
  // Sends a complete head and then breaks off the body, so the status is known while the content
  // is not.
  const auto cut_short = [](int status, std::string body) {
    return test::ScriptedResponse{.status = status,
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = std::move(body),
                                  .delay = {},
                                  .fault = test::Fault::truncated_body};
  };
  cloud_.reply("POST", "/v1/ai/tasks", cut_short(202, R"({"taskId":"t1","status":"queued"})"));
  const std::string error = app_->call_error("agent_openai_chat", chat_request("canvas_text_agent_1"));
  EXPECT_TRUE(error.starts_with("读取后台任务提交响应失败：传输响应体错误")) << error;
  // One request means that the submission was not repeated.
  EXPECT_EQ(cloud_.request_count(), 1u);

  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  std::atomic<int> polls = 0;
  cloud_.reply("GET", "/v1/ai/tasks/t1", [&](const test::RecordedRequest&) {
    // Only the first poll is cut short, so the chat has to recover on the second.
    if (++polls == 1) return cut_short(200, task_status("running").dump());
    return succeeded_with("ok");
  });
  EXPECT_EQ(app_->call_ok("agent_openai_chat", chat_request("c1"))["content"], "ok");
  std::vector<std::string> details;
  for (const Json& event : events()) {
    if (event.contains("retryAttempt")) details.push_back(event.value("detail", "<none>"));
  }
  ASSERT_EQ(details.size(), 1u);
  EXPECT_TRUE(details[0].starts_with("任务状态响应暂时无法解析：传输响应体错误")) << details[0];
}

// The suffix has 18 bytes, so an id of 110 bytes just fits: 110 + 18 = 128. At 111 it would be
// 129, and the id is cut to 45 bytes, a "~" and 64 characters of hash, which again gives 45 + 1 +
// 64 + 18 = 128.
TEST(WalletRecoveryRequestId, AppendsOrHashesToStayWithin128Bytes) {
  EXPECT_EQ(wallet_recovery_request_id("abc", 1), "abc.wallet-recovery-1");
  const std::string fits(110, 'a');
  EXPECT_EQ(wallet_recovery_request_id(fits, 1).size(), 128u);
  const std::string id = std::string(111, 'b');
  const std::string recovered = wallet_recovery_request_id(id, 1);
  EXPECT_EQ(recovered.size(), 45u + 1 + 64 + 18);
  EXPECT_EQ(recovered.substr(0, 46), std::string(45, 'b') + "~");
  EXPECT_TRUE(recovered.ends_with(".wallet-recovery-1"));
}

}  // namespace
}  // namespace velmora::agent
