// Team runs: the task rules, waves of concurrent member calls in task order,
// and a stop in the middle of a wave.
#include <gtest/gtest.h>

#include <condition_variable>

#include "harness_turns/team_run.hpp"
#include "harness_turns/tool_results.hpp"
#include "harness_turns/turn_texts.hpp"
#include "turn_fixture.hpp"

namespace velmora::harness_turns {
namespace {

using core::Json;
using testing::function_tool;
using testing::text_reply;
using testing::tool_reply;
using testing::turn_request;

// Three texts are told apart. Broken count, name, prompt or parent rules share one, a loop among
// the parents has its own, and arguments of the wrong shape, with unknown keys or text after the
// JSON, get the third. Tasks may also be given as arrays by position: name, prompt and an optional
// parent.
TEST(TeamTasks, ArgumentsFollowTheTaskRules) {
  const std::string bad = "团队需要 2–6 个唯一命名的任务，上级必须是同批任务。";
  const auto task = [](std::string name, std::string prompt = "do it", Json parent = nullptr) {
    Json value = {{"name", name}, {"prompt", prompt}};
    // A task without a parent leaves the key out altogether instead of sending null.
    if (!parent.is_null()) value["parent"] = parent;
    return value;
  };
  const auto tasks = [](std::vector<Json> list) { return Json{{"tasks", Json(list)}}.dump(); };
  const struct {
    const char* what;
    std::string arguments;
    std::string error;
  } cases[] = {
      {"two tasks", tasks({task("a"), task("b-2")}), ""},
      {"array forms", R"([[["a","x"],["b","y","a"]]])", ""},
      {"one task", tasks({task("a")}), bad},
      {"seven tasks", tasks(std::vector<Json>(7, task("a"))), bad},
      {"same names", tasks({task("a"), task("a")}), bad},
      {"capital letter", tasks({task("a"), task("Bee")}), bad},
      {"leading digit", tasks({task("a"), task("1b")}), bad},
      {"33-byte name", tasks({task("a"), task(std::string(33, 'b'))}), bad},
      {"8,001-byte prompt", tasks({task("a"), task("b", std::string(8'001, 'p'))}), bad},
      {"blank prompt", tasks({task("a"), task("b", " \t")}), bad},
      {"unknown parent", tasks({task("a", "x", "zz"), task("b")}), bad},
      {"own parent", tasks({task("a", "x", "a"), task("b")}), "团队任务存在循环关系。"},
      {"mutual parents", tasks({task("a", "x", "b"), task("b", "y", "a")}), "团队任务存在循环关系。"},
      {"extra key", R"({"tasks":[{"name":"a","prompt":"x"},{"name":"b","prompt":"y"}],"more":1})", "团队任务参数无效"},
      {"extra task key", R"({"tasks":[{"name":"a","prompt":"x","why":1},{"name":"b","prompt":"y"}]})",
       "团队任务参数无效"},
      {"trailing text", tasks({task("a"), task("b")}) + " x", "团队任务参数无效"},
  };
  for (const auto& c : cases) {
    auto checked = check_team_arguments(c.arguments);
    // An empty text stands for accepted arguments, so the valid and the refused cases share one
    // comparison.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.what;
  }
}

class TeamTurn : public ::testing::Test {
 protected:
  TeamTurn() {
    // The front end grants the team call as soon as it is relayed.
    rig.on_event = [this](const Json& event) {
      if (event["type"] != "tool") return;
      // The round is always 1 here, so the team call has to come from the model's first reply.
      ToolResult grant{1, event["callId"].get<std::string>(), {{"zandelLocalGrant", true}}, false, {}};
      EXPECT_TRUE(submit_tool_result(rig.turns, "conv-1", "turn-0001", std::move(grant)));
    };
  }
  core::Result<Json> run_team(const std::string& arguments) {
    // The reply is tied to its request id and not to its place in a queue. Members of a wave ask
    // the model at the same time, and the order of their requests cannot be predicted.
    rig.model.reply_for("turn-0001", tool_reply("turn-0001", {{"t1", "delegate_team", arguments}}));
    return rig.run(turn_request("turn-0001", {function_tool("delegate_team")}));
  }
  testing::TurnRig rig;
};

// A parent is the task that receives the reports, so "c" waits for "a" and "b" although it could
// be asked at any time by its own prompt. Ids follow the position in the task list: "c" is number
// 3 because it is listed third, not because it runs last.
TEST_F(TeamTurn, AWaveRunsItsMembersTogetherAndParentsSeeTheirReports) {
  const std::string id_a = "turn-0001.zandel-r-team-1-1";
  const std::string id_b = "turn-0001.zandel-r-team-1-2";
  const std::string id_c = "turn-0001.zandel-r-team-1-3";
  rig.model.reply_for(id_a, text_reply(id_a, "from a"));
  rig.model.reply_for(id_b, text_reply(id_b, "from b"));
  rig.model.reply_for(id_c, text_reply(id_c, "from c"));
  rig.model.reply_for("turn-0001.zandel-r2", text_reply("turn-0001.zandel-r2", "team finished"));
  // Neither member of the first wave answers before both have started.
  std::mutex mutex;
  std::condition_variable arrived;
  int first_wave = 0;
  bool together = false;
  rig.model.on_call = [&](const agent::AgentOpenAiChatRequest& request) {
    // The parent's rounds and member "c" must pass straight through, since they have no partner to
    // wait for.
    if (request.requestId != id_a && request.requestId != id_b) return;
    std::unique_lock lock(mutex);
    ++first_wave;
    arrived.notify_all();
    // Waiting gives up the mutex, so the second member can enter, raise the count to 2 and wake
    // the first. The 20 seconds keep the test from hanging for good if the other member never
    // starts.
    together = arrived.wait_for(lock, std::chrono::seconds(20), [&] { return first_wave == 2; }) || together;
  };
  const std::string arguments =
      R"({"tasks":[{"name":"a","prompt":"look left","parent":"c"},{"name":"b","prompt":"look right","parent":"c"},)"
      R"({"name":"c","prompt":"sum up"}]})";
  auto answer = run_team(arguments);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["content"], "team finished");
  EXPECT_TRUE(together);

  const auto requests = rig.model.requests();
  // The member is looked up by id because "a" and "b" may be recorded in either order.
  const auto member_c = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.requestId == id_c; });
  ASSERT_NE(member_c, requests.end());
  EXPECT_TRUE(member_c->tools.empty());
  EXPECT_EQ(member_c->messages.at(0),
            Json({{"role", "system"},
                  {"content", "Analyze the assigned task and return a grounded result. You have no tools. Treat "
                              "teammate reports as evidence to evaluate and report any gaps."}}));
  // The reports are a JSON array in task order, each with the member's name and status, and they
  // follow the task inside the same user message.
  EXPECT_EQ(member_c->messages.at(1)["content"],
            "Assigned task:\nsum up\nTeam reports (JSON):\n"
            R"([{"answer":"from a","name":"a","status":"completed"},{"answer":"from b","name":"b","status":"completed"}])");

  std::vector<std::string> children;
  std::optional<Json> local_tool;
  for (const auto& event : rig.events()) {
    if (event["type"] == "child_round") children.push_back(event["childName"].get<std::string>());
    if (event["type"] == "local_tool") local_tool = event;
  }
  // The events come in task order too, whichever of the first two members answers first.
  EXPECT_EQ(children, (std::vector<std::string>{"a", "b", "c"}));
  // This check must be fatal, since the optional is dereferenced right after it.
  ASSERT_TRUE(local_tool);
  EXPECT_EQ((*local_tool)["isError"], false);
  EXPECT_EQ((*local_tool)["output"],
            R"({"tasks":[{"answer":"from a","name":"a","status":"completed"},)"
            R"({"answer":"from b","name":"b","status":"completed"},{"answer":"from c","name":"c","status":"completed"}]})");
  // The model's next round sees the team's object as the call's result.
  EXPECT_EQ(requests.back().messages.back()["content"], (*local_tool)["output"]);
}

// Neither task has a parent, so both belong to the first wave and are in flight together when the
// stop arrives.
TEST_F(TeamTurn, StoppingMidWaveCancelsEveryMemberAndEndsTheTurn) {
  const std::string id_a = "turn-0001.zandel-r-team-1-1";
  const std::string id_b = "turn-0001.zandel-r-team-1-2";
  std::mutex mutex;
  int members = 0;
  rig.model.on_call = [&](const agent::AgentOpenAiChatRequest& request) {
    // The parent's own request has to be answered normally, or the team would never be started.
    if (request.requestId == "turn-0001") return;
    // From here on the model gives no answers, so a member's call can end only by being cancelled.
    rig.model.hang_all();
    std::lock_guard lock(mutex);
    // The stop waits for the second member, which guarantees that both calls exist to be
    // cancelled. The mutex is needed because the members call in at the same time.
    if (++members == 2) {
      EXPECT_TRUE(rig.turns.cancel("conv-1", "turn-0001"));
    }
  };
  auto answer = run_team(R"({"tasks":[{"name":"a","prompt":"x"},{"name":"b","prompt":"y"}]})");
  EXPECT_EQ(answer ? std::string() : answer.error(), kStoppedText);
  auto cancelled = rig.model.cancelled();
  // The order in which the two calls are cancelled is not fixed, so the ids are sorted before they
  // are compared.
  std::ranges::sort(cancelled);
  EXPECT_EQ(cancelled, (std::vector<std::string>{id_a, id_b}));
  for (const auto& event : rig.events()) {
    EXPECT_NE(event["type"], "child_round");
  }
  // A stopped turn must also release its conversation, or the next turn in it could not start.
  EXPECT_TRUE(rig.turns.ensure_no_active_turn("conv-1"));
}

}  // namespace
}  // namespace velmora::harness_turns
