// desktop_zandel_turn and its companion commands in an app whose model calls
// go through the agent runtime to the fake cloud, with the stand-in worker on
// the bundled Node.js.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "agent/agent_runtime_state.hpp"
#include "core/clock.hpp"
#include "harness_turns/admission_store.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_commands.hpp"
#include "harness_turns/turn_frames.hpp"
#include "harness_turns/turn_registry.hpp"
#include "harness_turns/turn_texts.hpp"
#include "harness_fixture.hpp"
#include "shell/channels.hpp"
#include "sqlite/connection.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::harness_turns {
namespace {

using core::Json;

class TurnCommands : public ::testing::Test {
 protected:
  // The runtime folder and the worker script are set before start_app, because the app is built
  // from cloud_ and takes its resources from there. The cloud accepts a submission as task t1 and
  // reports that task as succeeded on the first poll, so a turn gets its one answer, "hello",
  // without a pending stage.
  TurnCommands() {
    cloud_.set_resource_dir(runtime_.resources());
    runtime_.script_answers({{"turn-worker", Json::array()}});
    cloud_.reply_json("POST", "/v1/ai/tasks", 202, {{"taskId", "t1"}, {"status", "queued"}});
    cloud_.reply_json(
        "GET", "/v1/ai/tasks/t1", 200,
        {{"taskId", "t1"},
         {"status", "succeeded"},
         {"stage", "model"},
         {"progress", 100},
         {"result", Json::parse(R"({"choices":[{"message":{"content":"hello"},"finish_reason":"stop"}]})")}});
    start_app();
  }

  // A fresh app on the same data folder: what a restart leaves is the disk.
  void start_app() {
    // The old app is destroyed before the new one is built. Assigning directly would build the
    // second app while the first still had the same data folder open.
    app_.reset();
    app_ = cloud_.make_app(test::registry_of({&bind_turn_commands}), {.environment = {}, .stored_proxy = "",
                                                                       .clock = clock_, .ca_file = {}});
    ASSERT_TRUE(app_->handle().manage(std::make_unique<agent::AgentRuntimeState>()));
    ASSERT_TRUE(app_->handle().manage(std::make_unique<TurnsState>()));
    // Waiting moves the manual clock forward instead of sleeping, so pauses in the agent runtime
    // cost no real time while the app still sees time pass.
    app_->handle().try_state<agent::AgentRuntimeState>()->pause = [this](std::chrono::milliseconds duration) {
      clock_->advance(duration);
    };
    cloud_.sign_in(app_->handle());
    // Each start opens a new channel, and turn_args reads channel_ when it is called, so arguments
    // for a restarted app must be built after start_app. events_ is not cleared here and keeps
    // what earlier apps sent.
    channel_ = app_->handle().channels().open([this](std::uint64_t, const Json& message) {
      std::lock_guard lock(mutex_);
      events_.push_back(message);
    });
  }

  Json turn_args(std::string request_id) {
    return {{"conversationId", "conv-1"},
            {"request",
             {{"requestId", request_id},
              {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
              {"tools", Json::array()},
              {"stream", false},
              {"usageContext", "chat"}}},
            {"events", shell::ChannelRegistry::argument_for(channel_)}};
  }

  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t worker_lines() {
    std::ifstream in(cloud_.app_data_dir() / kRunFolder / "turn-worker-received.jsonl");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  harness::testing::RuntimeFolder runtime_;
  test::FakeCloud cloud_;
  // The clock outlives a restart: every app that start_app makes shares it, so time never jumps
  // back between two apps.
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(1'800'000'000'000);
  std::unique_ptr<test::TestApp> app_;
  std::uint64_t channel_ = 0;
  std::mutex mutex_;
  std::vector<Json> events_;
};

TEST_F(TurnCommands, ATurnAnswersThroughTheAgentRuntimeAndItsIdIsNeverRunAgain) {
  const Json reply = app_->call_ok("desktop_zandel_turn", turn_args("turn-0001"));
  EXPECT_EQ(reply["requestId"], "turn-0001");
  EXPECT_EQ(reply["content"], "hello");
  EXPECT_EQ(reply["finishReason"], "stop");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], with_sorted_keys({{"type", "round"}, {"requestId", "turn-0001"}, {"round", 1}, {"result", reply}}));
  // The first request the cloud saw is the task submission. Round 1 goes out under the turn's own
  // id, with no round suffix.
  const Json submitted = Json::parse(cloud_.requests().at(0).body);
  EXPECT_EQ(submitted["requestId"], "turn-0001");
  EXPECT_EQ(submitted["payload"]["usageContext"], "chat");

  // The first refusal comes from the app that ran the turn. After start_app the TurnsState is new
  // and empty, so the second refusal has to rest on what was stored on disk.
  EXPECT_EQ(app_->call_error("desktop_zandel_turn", turn_args("turn-0001")), kRequestIdUsedText);
  const std::size_t lines = worker_lines();
  start_app();
  EXPECT_EQ(app_->call_error("desktop_zandel_turn", turn_args("turn-0001")), kRequestIdUsedText);
  EXPECT_EQ(worker_lines(), lines);  // no worker started
  // Three calls with one id leave one row, so a refused call adds none. A query that fails gives
  // -1, which cannot be mistaken for an empty table.
  auto database = sqlite::Connection::open(cloud_.app_data_dir() / kAdmissionDatabase);
  ASSERT_TRUE(database);
  EXPECT_EQ(database->query_value<std::int64_t>("SELECT count(*) FROM admitted_turns").value_or(-1), 1);
}

TEST_F(TurnCommands, CancelToolResultAndSteerAnswerForTurnsThatDoNotRun) {
  // Cancelling a turn that has not started succeeds and is remembered: the later call with
  // turn-0002 ends as stopped, and the empty worker log shows that it ended before a worker was
  // launched.
  EXPECT_TRUE(app_->call_ok("desktop_zandel_cancel", {{"conversationId", "conv-1"}, {"requestId", "turn-0002"}})
                  .is_null());
  EXPECT_EQ(app_->call_error("desktop_zandel_turn", turn_args("turn-0002")), kStoppedText);
  EXPECT_EQ(worker_lines(), 0u);

  const Json result = {{"conversationId", "conv-1"}, {"requestId", "turn-0003"}, {"round", 1},
                       {"callId", "c1"},             {"output", "x"},             {"isError", false}};
  EXPECT_EQ(app_->call_error("desktop_zandel_tool_result", result), kNoPendingCallText);
  // The same arguments sent from "note_1" get a different error than above, so the caller is
  // checked before the pending call is looked up.
  const auto from_note = app_->call("desktop_zandel_tool_result", result, "note_1");
  EXPECT_EQ(from_note.error(), "无效的Velmora会话");
  EXPECT_EQ(app_->call_error("desktop_zandel_steer", {{"conversationId", "conv-1"}, {"requestId", "turn-0003"},
                                                      {"messageId", "m1"}, {"text", "more"}}),
            kNoPendingCallText);
  // Unlike turn-0002 above, the id "short" is not accepted as a stop for a turn still to come; it
  // is answered as if nothing were pending.
  EXPECT_EQ(app_->call_error("desktop_zandel_cancel", {{"conversationId", "conv-1"}, {"requestId", "short"}}),
            kNoPendingCallText);
}

TEST_F(TurnCommands, ChangeRecordsAreReadFromTheTurnsReviewFolder) {
  const Json args = {{"conversationId", "conv-1"}, {"requestId", "turn-0004"}};
  EXPECT_TRUE(app_->call_ok("desktop_turn_changes", args).is_null());  // never ran: no folder
  auto folder = turn_review_location(cloud_.app_data_dir(), "conv-1", "turn-0004");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path().parent_path(), cloud_.app_data_dir() / "turn-reviews");
  // Conversation ids that differ only in case must not share a folder, or one conversation could
  // read the other's records.
  EXPECT_NE(*turn_review_dir(cloud_.app_data_dir(), "Conv-1"), folder->parent_path());
  std::filesystem::create_directories(*folder);
  // A call without an index reads summary.json, and index N reads N.json. The files cover both
  // ends of the range, 0 and 255, and 7.json is cut off in the middle so that it cannot be parsed.
  std::ofstream(*folder / "summary.json") << R"({"files":2})";
  std::ofstream(*folder / "0.json") << R"([1,2])";
  std::ofstream(*folder / "255.json") << R"({"last":true})";
  std::ofstream(*folder / "7.json") << R"({"half":)";
  const auto with_index = [&](int index) {
    Json indexed = args;
    indexed["index"] = index;
    return indexed;
  };
  EXPECT_EQ(app_->call_ok("desktop_turn_changes", args), Json({{"files", 2}}));
  EXPECT_EQ(app_->call_ok("desktop_turn_changes", with_index(0)), Json::array({1, 2}));
  EXPECT_EQ(app_->call_ok("desktop_turn_changes", with_index(255)), Json({{"last", true}}));
  // A record that does not exist is null, not an error; the unreadable 7.json below is an error,
  // so a caller can tell the two apart.
  EXPECT_TRUE(app_->call_ok("desktop_turn_changes", with_index(3)).is_null());
  EXPECT_EQ(app_->call_error("desktop_turn_changes", with_index(7)), kChangeRecordText);
  // Index 3 has no file either and gives null, so the failure for 256 comes from the range limit
  // and not from the absent file.
  EXPECT_FALSE(app_->call("desktop_turn_changes", with_index(256)).ok);
  EXPECT_EQ(app_->call("desktop_turn_changes", args, "note_1").error(), "无效的Velmora会话");
}

}  // namespace
}  // namespace velmora::harness_turns
