// The registries around a chat (duplicates, early cancellation, harness stop
// handles) and the polling's recovery of a lost upstream answer.
#include <atomic>

#include "agent/cancellation.hpp"
#include "agent_cloud_fixture.hpp"
#include "core/base64.hpp"
#include "core/bytes.hpp"

namespace velmora::agent {
namespace {

using core::Json;
using testing::chat_request;

// Builds a poll answer that can name the request it belongs to and carry an error. Members that
// are not given are left out instead of being sent as null, since the recovery and account tests
// below need answers both with and without them.
Json status_of(std::string status, std::optional<std::string> request_id, Json error = nullptr) {
  Json answer = {{"taskId", "t1"}, {"status", status}, {"stage", "model"}, {"progress", 5}};
  if (request_id) answer["requestId"] = *request_id;
  if (!error.is_null()) answer["error"] = std::move(error);
  return answer;
}

// A stop handle that only records the signal. Clearing watched makes it look like a request whose
// listeners have left, which lets a test see whether cancellation still raises it.
class StopFlag final : public StopHandle {
 public:
  void raise_stop() override { raised = true; }
  bool has_watchers() const override { return watched; }
  bool raised = false;
  bool watched = true;
};

class AgentRegistries : public testing::AgentCloudTest {};

// A cancellation may arrive before its chat: the id is remembered, and the chat ends as soon as it
// starts. The entry "busy" plays a second chat that is still running.
TEST_F(AgentRegistries, EarlyCancellationAndDuplicatesEndBeforeAnySubmission) {
  EXPECT_TRUE(app_->call_ok("agent_cancel_openai", {{"requestId", "x1"}}).is_null());
  EXPECT_EQ(app_->call_error("agent_openai_chat", chat_request("x1")), "Agent 请求已取消");
  {
    // The inner block releases the lock before the next chat call, which has to look into the same
    // registry.
    auto active = state_->active_request_ids->lock();
    ASSERT_TRUE(active);
    (*active)->insert("busy");
  }
  EXPECT_EQ(app_->call_error("agent_openai_chat", chat_request("busy")), "同一个 Agent 后台任务已在查询中");
  // Both refusals must come before any request goes out, yet each still sends its error event.
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"error", "error"}));
  // The refused duplicate leaves the first call's entry in place.
  auto active = state_->active_request_ids->lock();
  ASSERT_TRUE(active);
  EXPECT_TRUE((*active)->contains("busy"));
}

// The handle h1 has watchers and is raised, while h2 has none and is left alone. The id h2 is
// still recorded as cancelled, so a chat that checks the registry later will see it.
TEST_F(AgentRegistries, CancellationSignalsOnlyWatchedHarnessRequests) {
  auto watched = std::make_shared<StopFlag>();
  auto gone = std::make_shared<StopFlag>();
  gone->watched = false;
  {
    // The lock is held only while the two handles are entered, as the cancel calls below use this
    // registry too.
    auto signals = state_->harness_cancel_signals.lock();
    ASSERT_TRUE(signals);
    (**signals)["h1"] = watched;
    (**signals)["h2"] = gone;
  }
  ASSERT_TRUE(lock_agent_cancellations(app_->handle(), *state_, "h1"));
  ASSERT_TRUE(cancel_agent_request(app_->handle(), *state_, "h2"));
  EXPECT_TRUE(watched->raised);
  EXPECT_FALSE(gone->raised);
  EXPECT_TRUE(is_request_cancelled(*state_->cancelled_request_ids, "h2"));
}

// The task fails twice because its upstream answer was lost. The chat then submits the same work
// under "u1.wallet-recovery-1", a new id, so that the cloud does not take it for the failed
// request. The third poll succeeds, and the caller still gets the answer to "u1".
TEST_F(AgentRegistries, LostUpstreamAnswerIsSubmittedAgainUnderARecoveryId) {
  std::atomic<int> posts = 0;
  cloud_.reply("POST", "/v1/ai/tasks", [&](const test::RecordedRequest&) {
    ++posts;
    return test::ScriptedResponse{.status = 202,
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = R"({"taskId":"t1","status":"queued"})",
                                  .delay = {},
                                  .fault = {}};
  });
  const Json lost = {{"code", "UPSTREAM_RESULT_UNKNOWN"}, {"message", "lost"}};
  std::atomic<int> polls = 0;
  cloud_.reply("GET", "/v1/ai/tasks/t1", [&](const test::RecordedRequest&) {
    // The count is read once, so both uses below see the same poll number.
    const int poll = ++polls;
    // Two cycles of the same loss, then the recovery submission succeeds.
    Json answer = poll <= 2 ? status_of("failed", "u1", lost)
                            : status_of("succeeded", "u1.wallet-recovery-1");
    if (poll > 2) answer["result"] = Json{{"output_text", "recovered"}};
    return test::ScriptedResponse{.status = 200,
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = answer.dump(),
                                  .delay = {},
                                  .fault = {}};
  });
  EXPECT_EQ(app_->call_ok("agent_openai_chat", chat_request("u1"))["content"], "recovered");
  ASSERT_EQ(posts.load(), 2);
  std::vector<std::string> ids;
  for (const auto& request : cloud_.requests()) {
    // Polls have no JSON body to read an id from, so only the submissions are looked at.
    if (request.method == "POST") ids.push_back(Json::parse(request.body)["requestId"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u1.wallet-recovery-1"}));
  const auto events = this->events();
  // Event 0 is the queued status, so the first lost answer is shown as reconnecting and not as an
  // error.
  EXPECT_EQ(events.at(1)["stage"], "reconnecting");
  EXPECT_EQ(events.at(1)["status"], "running");
}

// The sign-in changes from one account to another while the task runs. The chat must stop polling,
// because the task belongs to the first account.
TEST_F(AgentRegistries, AccountSwitchEndsThePollAndKeepsTheJournalEntry) {
  cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
  cloud_.reply_json("GET", "/v1/ai/tasks/t1", 200, status_of("running", std::nullopt));
  // Only the sub claim matters for telling the accounts apart. The name goes into the JSON without
  // escaping, so it must hold no quotes or backslashes.
  const auto token_for = [](std::string_view sub) {
    const std::string claims = "{\"sub\":\"" + std::string(sub) + "\"}";
    return "h." + core::base64url_encode(core::byte_span(claims)) + ".s";
  };
  cloud_.sign_in(app_->handle(), token_for("alice"));
  std::atomic<bool> switched = false;
  on_pause_ = [&] {
    // The switch happens once, during a pause, so the chat meets the new account when it resumes.
    if (!switched.exchange(true)) cloud_.sign_in(app_->handle(), token_for("bob"));
  };
  EXPECT_EQ(app_->call_error("agent_openai_chat", chat_request("s1")), "当前账号已切换；原任务仍属于原账号，请切回后接管");
  auto journal = state_->pending_wallet_tasks->lock();
  ASSERT_TRUE(journal);
  // A cancelled chat drops its entry, but here it has to stay: after switching back, the same
  // request id leads to the task again.
  EXPECT_EQ((*journal)->at("s1"), "t1");
}

}  // namespace
}  // namespace velmora::agent
