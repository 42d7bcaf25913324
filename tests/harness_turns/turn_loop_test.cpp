// Whole turns through the command body: the stand-in worker on the bundled
// Node.js, a fake model, the registry and the admission store.
#include <gtest/gtest.h>

#include "harness_turns/admission_store.hpp"
#include "harness_turns/tool_results.hpp"
#include "harness_turns/turn_frames.hpp"
#include "harness_turns/turn_texts.hpp"
#include "turn_fixture.hpp"

namespace velmora::harness_turns {
namespace {

using core::Json;
using testing::function_tool;
using testing::text_reply;
using testing::tool_reply;
using testing::turn_request;

// Lets the tests write expected events and frames in whatever key order reads best.
Json sorted(const Json& value) { return with_sorted_keys(value); }

// gtest builds a new fixture for each test, and with it a new registry and data folder, which is
// why so many tests can use the id turn-0001.
class TurnLoop : public ::testing::Test {
 protected:
  testing::TurnRig rig;
  // Answers every relayed tool call of the turn with `output`.
  void answer_tools_with(Json output) {
    // The result is submitted from inside the event callback, on the turn's own thread, before the
    // turn can start waiting for it. This works only if the call is registered as pending before
    // its event goes out; otherwise the submit would find nothing and the expectation here would
    // fail. The conversation and turn ids are fixed, so a test using this helper must run
    // turn-0001 in conv-1.
    rig.on_event = [this, output](const Json& event) {
      if (event["type"] != "tool") return;
      ToolResult result{event["round"].get<std::uint32_t>(), event["callId"].get<std::string>(), output, false, {}};
      EXPECT_TRUE(submit_tool_result(rig.turns, "conv-1", "turn-0001", std::move(result)));
    };
  }
};

TEST_F(TurnLoop, AFinalAnswerIsReportedSentToTheWorkerAndReturned) {
  rig.model.reply(text_reply("turn-0001", "hello"));
  auto answer = rig.run(turn_request("turn-0001"));
  ASSERT_TRUE(answer) << answer.error();
  const Json reply = {{"requestId", "turn-0001"}, {"content", "hello"},      {"reasoning", ""},
                      {"toolCalls", Json::array()}, {"finishReason", "stop"}, {"usage", nullptr}};
  EXPECT_EQ(*answer, reply);
  // Events and frames carry their keys in ascending order.
  ASSERT_EQ(rig.events().size(), 1u);
  // Comparing the dumped text pins the exact key order, in the nested result as well.
  EXPECT_EQ(rig.events()[0].dump(),
            R"({"requestId":"turn-0001","result":{"content":"hello","finishReason":"stop","reasoning":"",)"
            R"("requestId":"turn-0001","toolCalls":[],"usage":null},"round":1,"type":"round"})");
  const auto frames = rig.worker_received();
  // The worker gets two frames for a turn with one round: the start, then the model's result.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["type"], "start");
  EXPECT_EQ(frames[0]["sessionId"], "conv-1");
  // The model key is present and null, whereas review and delegation below are left out
  // altogether.
  EXPECT_EQ(frames[0]["model"], nullptr);
  EXPECT_FALSE(frames[0].contains("review"));
  EXPECT_FALSE(frames[0].contains("delegation"));
  EXPECT_EQ(frames[1], sorted({{"type", "result"}, {"requestId", "turn-0001"}, {"round", 1}, {"result", reply}}));
  const auto requests = rig.model.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestId, "turn-0001");
  EXPECT_EQ(requests[0].messages.size(), 1u);
  // The id is spent: in the registry and durably.
  EXPECT_EQ(rig.run(turn_request("turn-0001")).error(), kRequestIdUsedText);
  EXPECT_EQ(admit_turn_root(rig.data.path(), "turn-0001").error(), kRequestIdUsedText);
}

TEST_F(TurnLoop, AToolCallIsRelayedAndItsResultOpensTheNextRound) {
  // Round 1 is sent under the turn's id and round 2 under that id with ".zandel-r2" added. Each
  // lined-up reply must carry the id of its round, because a reply with another id ends the turn
  // as someone else's receipt.
  rig.model.reply(tool_reply("turn-0001", {{"c1", "look", R"({"at":1})"}}));
  rig.model.reply(text_reply("turn-0001.zandel-r2", "seen it"));
  answer_tools_with({{"found", true}});
  auto answer = rig.run(turn_request("turn-0001", {function_tool("look")}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["content"], "seen it");

  const auto events = rig.events();
  // In order: the round 1 report, the relayed tool call, the round 2 report.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], sorted({{"type", "tool"}, {"requestId", "turn-0001"}, {"round", 1}, {"callId", "c1"},
                             {"name", "look"}, {"arguments", R"({"at":1})"}}));
  EXPECT_EQ(events[2]["round"], 2);
  const auto requests = rig.model.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request repeats the user's message, then adds the assistant's tool call and the
  // tool's result, which makes three.
  ASSERT_EQ(requests[1].messages.size(), 3u);
  EXPECT_EQ(requests[1].messages[1],
            Json({{"role", "assistant"}, {"content", nullptr},
                  {"tool_calls", Json::array({{{"id", "c1"}, {"type", "function"},
                                               {"function", {{"name", "look"}, {"arguments", R"({"at":1})"}}}}})}}));
  // The model gets the output as JSON text in a string, while the worker's tool_result frame below
  // carries the same output as an object.
  EXPECT_EQ(requests[1].messages[2], Json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", R"({"found":true})"}}));
  bool tool_result_frame = false;
  // The frame is searched for by type, so the test does not depend on its position. The flag is
  // needed because the loop would also pass if no such frame had arrived.
  for (const auto& frame : rig.worker_received()) {
    if (frame["type"] == "tool_result") {
      tool_result_frame = true;
      EXPECT_EQ(frame, sorted({{"type", "tool_result"}, {"requestId", "turn-0001"}, {"round", 1}, {"callId", "c1"},
                             {"output", {{"found", true}}}, {"isError", false}}));
    }
  }
  EXPECT_TRUE(tool_result_frame);
  // The answered call is consumed: a second answer finds nothing pending.
  EXPECT_EQ(submit_tool_result(rig.turns, "conv-1", "turn-0001", {1, "c1", "again", false, {}}).error(),
            kNoPendingCallText);
}

TEST_F(TurnLoop, FinishTaskEndsWithItsSummaryAfterALocalFinalRound) {
  // Only one reply is lined up. If the turn asked the model again after finish_task, that call
  // would fail and so would the turn.
  rig.model.reply(tool_reply("turn-0001", {{"f1", "finish_task", R"({"summary":"all done"})"}}));
  answer_tools_with({{"summary", "all done"}});
  auto answer = rig.run(turn_request("turn-0001", {function_tool("finish_task")}));
  ASSERT_TRUE(answer) << answer.error();
  // An answer that ends this way names its completionSource and has no finishReason, reasoning or
  // usage, unlike an answer that comes from the model.
  EXPECT_EQ(*answer, Json({{"completionSource", "product"}, {"requestId", "turn-0001"}, {"content", "all done"},
                           {"toolCalls", Json::array()}}));
  const auto events = rig.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), sorted({{"type", "local_done"}, {"requestId", "turn-0001"}, {"round", 1},
                                 {"summary", "all done"}}));
  const auto frames = rig.worker_received();
  ASSERT_FALSE(frames.empty());
  // The event to the window still belongs to round 1, where finish_task was called; the worker's
  // closing frame already counts as round 2.
  EXPECT_EQ(frames.back(), sorted({{"type", "local_final"}, {"requestId", "turn-0001"}, {"round", 2},
                                 {"summary", "all done"}}));
  EXPECT_EQ(rig.model.requests().size(), 1u);  // no model call for the final round
}

TEST_F(TurnLoop, SteeringQueuedDuringAnAnswerContinuesTheTurnWithTheMessage) {
  // on_call runs for every model call, and the flag lets only the first one queue a message.
  // Without it the second answer would find new steering waiting too, and the turn would go on to
  // a third round that has no reply.
  bool queued = false;
  rig.model.on_call = [this, &queued](const agent::AgentOpenAiChatRequest&) {
    if (std::exchange(queued, true)) return;
    EXPECT_TRUE(rig.turns.queue_steering("conv-1", "turn-0001", {"m1", "and also this", 15}));
  };
  rig.model.reply(text_reply("turn-0001", "first answer"));
  rig.model.reply(text_reply("turn-0001.zandel-r2", "second answer"));
  auto answer = rig.run(turn_request("turn-0001"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["content"], "second answer");
  const auto events = rig.events();
  ASSERT_EQ(events.size(), 3u);
  // The message was queued while round 1 was being answered, so that round's report says the turn
  // goes on. The last report leaves the key out instead of setting it to false.
  EXPECT_EQ(events[0]["continueWithSteering"], true);
  // The steering event already carries the number of the round that will take the message, and its
  // ids tell which queued messages were used.
  EXPECT_EQ(events[1], sorted({{"type", "steering"}, {"requestId", "turn-0001"}, {"round", 2},
                             {"ids", Json::array({"m1"})}}));
  EXPECT_FALSE(events[2].contains("continueWithSteering"));
  const auto requests = rig.model.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first answer is kept as an assistant message and the steering text follows as a user
  // message: 1 + 1 + 1 = 3.
  ASSERT_EQ(requests[1].messages.size(), 3u);
  EXPECT_EQ(requests[1].messages[1], Json({{"role", "assistant"}, {"content", "first answer"}}));
  EXPECT_EQ(requests[1].messages[2], Json({{"role", "user"}, {"content", "and also this"}}));
}

TEST_F(TurnLoop, CancellingDuringTheModelCallCancelsTheRequestAndStopsTheTurn) {
  // on_call cancels before the fake model starts to wait, so the wait finds the id already
  // recorded and the call fails with its own text. The turn still has to report the stop, not that
  // failure.
  rig.model.hang_next();
  rig.model.on_call = [this](const agent::AgentOpenAiChatRequest&) {
    EXPECT_TRUE(rig.turns.cancel("conv-1", "turn-0001"));
  };
  EXPECT_EQ(rig.run(turn_request("turn-0001")).error(), kStoppedText);
  EXPECT_EQ(rig.model.cancelled(), std::vector<std::string>{"turn-0001"});
  // A stopped turn must give up its conversation, or no further turn could run in it.
  EXPECT_TRUE(rig.turns.ensure_no_active_turn("conv-1"));
}

// A stop that comes before a round's model call has begun keeps the call from
// ever running: there is no agent request to cancel and nothing to wait for.
// The stop is raised on the turn's thread by the steering event, which goes
// out right before the second round's call.
TEST_F(TurnLoop, AStopBeforeTheRoundsModelCallBeginsNeverStartsIt) {
  // Steering is used here only to get a second round, so that there is a moment between two model
  // calls at which to stop.
  bool queued = false;
  rig.model.on_call = [this, &queued](const agent::AgentOpenAiChatRequest&) {
    if (std::exchange(queued, true)) return;
    EXPECT_TRUE(rig.turns.queue_steering("conv-1", "turn-0001", {"m1", "and also this", 15}));
  };
  rig.on_event = [this](const Json& event) {
    if (event["type"] == "steering") {
      EXPECT_TRUE(rig.turns.cancel("conv-1", "turn-0001"));
    }
  };
  rig.model.reply(text_reply("turn-0001", "first answer"));
  // This reply is there on purpose: if the second call were started after all, it would find an
  // answer and show up as a second request below.
  rig.model.reply(text_reply("turn-0001.zandel-r2", "second answer"));
  EXPECT_EQ(rig.run(turn_request("turn-0001")).error(), kStoppedText);
  const auto requests = rig.model.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestId, "turn-0001");
  // In the test before, a running request had to be cancelled. Here the first call had finished
  // and the second never began, so no cancel may reach the model.
  EXPECT_TRUE(rig.model.cancelled().empty());
  EXPECT_TRUE(rig.turns.ensure_no_active_turn("conv-1"));
}

TEST_F(TurnLoop, ReplyAndFrameFaultsEndTheTurnWithTheirTexts) {
  // "$requestId" and "$slots" are filled in when the script is played, which makes this frame a
  // valid request for round 1. The cases that use it therefore get as far as the model, and their
  // fault lies in the reply.
  const Json provider = {{"type", "provider"}, {"requestId", "$requestId"}, {"round", 1}, {"contextSlots", "$slots"}};
  const auto error_frame = [](std::string id, std::string text) {
    return Json{{"type", "error"}, {"requestId", id}, {"error", text}};
  };
  // A case without a reply must end before the model is called; one with a reply must end after
  // exactly one call. Error texts from the worker are matched exactly: with one trailing space,
  // the time budget message falls back to the general worker failure. The blank answer consists of
  // a space and a zero-width space, so it has characters but nothing to show.
  const struct {
    const char* what;
    Json script;
    std::optional<agent::AgentChatResult> reply;
    std::string error;
  } cases[] = {
      {"slots out of order",
       Json::array({{{"type", "provider"}, {"requestId", "$requestId"}, {"round", 1}, {"contextSlots", {1}}}}),
       std::nullopt, std::string(kOutOfOrderText)},
      {"previous round", Json::array({{{"type", "provider"}, {"requestId", "$requestId"}, {"round", 0},
                                       {"contextSlots", "$slots"}}}),
       std::nullopt, std::string(kOutOfOrderText)},
      {"worker exits", Json::array({"exit"}), std::nullopt, std::string(kWorkerExitedText)},
      {"time budget", Json::array({error_frame("$requestId", "Turn time budget exceeded")}), std::nullopt,
       "本轮已达到 60 分钟运行上限。"},
      {"time budget with a space", Json::array({error_frame("$requestId", "Turn time budget exceeded ")}),
       std::nullopt, std::string(kWorkerFailedText)},
      {"another request's error", Json::array({error_frame("other-request", "Turn time budget exceeded")}),
       std::nullopt, std::string(kOutOfOrderText)},
      {"missing module", Json::array({error_frame("$requestId", "Missing desktop runtime module")}), std::nullopt,
       "桌面对话组件缺少依赖文件，请修复安装或更新客户端。"},
      {"blank answer", Json::array({provider}), text_reply("$ID", " \xE2\x80\x8B"),
       "模型结束了本轮生成，没有提交可显示的答复或工具调用。"},
      {"length", Json::array({provider}), tool_reply("$ID", {{"c1", "look", "{}"}}),
       "模型达到了单轮输出长度上限，回复不完整，本批工具没有执行。"},
      {"other receipt", Json::array({provider}), text_reply("someone-else", "hi"), std::string(kOtherReceiptText)},
      {"early end", Json::array({provider}), text_reply("$ID", "hi", "error"),
       "模型提前结束，没有提交完整的工具调用或最终答复。"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own rig, so no script, spent id or unused reply carries over to the next
    // one.
    testing::TurnRig one;
    one.script_worker(c.script);
    const std::string id = "turn-case-" + std::to_string(n++);
    if (c.reply) {
      auto reply = *c.reply;
      // "$ID" stands for the id of this case, which is known only inside the loop. "someone-else"
      // is left as it is and so does not match the request.
      if (reply.requestId == "$ID") reply.requestId = id;
      // tool_reply sets "tool_calls", so the finish reason is replaced here. The call itself is
      // complete and names an offered tool, which leaves the length limit as the only reason not
      // to run it.
      if (std::string(c.what) == "length") reply.finishReason = "length";
      one.model.reply(reply);
    }
    auto answer = one.run(turn_request(id, {function_tool("look")}));
    // An unexpected success is turned into a text of its own, so the case fails with a readable
    // difference instead of asking a successful result for its error.
    EXPECT_EQ(answer ? std::string("(success)") : answer.error(), c.error) << c.what;
    EXPECT_EQ(one.model.requests().size(), c.reply ? 1u : 0u) << c.what;
    // A reply for this request is reported before its checks end the turn.
    if (c.reply && c.error != kOtherReceiptText) {
      // One event is the round report alone. In the length case this also shows that the tool call
      // was not relayed.
      EXPECT_EQ(one.events().size(), 1u) << c.what;
    }
  }
}

TEST_F(TurnLoop, AClosedChannelEndsTheTurn) {
  // The model still answers; the turn fails when it tries to report the round. The caller gets the
  // window's text, not the "closed" that the rig's event sink returns.
  rig.channel_open = false;
  rig.model.reply(text_reply("turn-0001", "hello"));
  EXPECT_EQ(rig.run(turn_request("turn-0001")).error(), kWindowClosedText);
}

}  // namespace
}  // namespace velmora::harness_turns
