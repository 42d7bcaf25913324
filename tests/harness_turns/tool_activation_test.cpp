// Deferred tools behind search_tools and the folding of earlier tool
// results in long requests.
#include <gtest/gtest.h>

#include "harness_turns/tool_activation.hpp"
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

// Exercises two ways of keeping a model request small: offering deferred tools only once a search
// has found them, and folding groups of earlier tool calls into a single call. The first tests
// carry one active list through several selection calls, so each expectation builds on the one
// before. The folding tests build message lists of an exact length, because folding depends on the
// total count and on the index where it may start. The last test runs whole turns through a rig
// with scripted model replies and plays the front end that answers each tool event.
std::vector<std::string> names_of(const std::vector<Json>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

// The content is JSON serialised to a string, as a tool message carries text, so the selection has
// to parse it before it can read the names.
Json search_result(std::string call_id, std::vector<std::string> names) {
  Json tools = Json::array();
  for (auto& name : names) tools.push_back({{"name", name}});
  return {{"role", "tool"}, {"tool_call_id", call_id}, {"content", Json({{"tools", tools}}).dump()}};
}

TEST(ToolActivation, SearchResultsActivateDeferredToolsNewestFirst) {
  // The core tools stand among deferred ones, so the expected list also shows that core tools keep
  // their declared order.
  const std::vector<Json> deferred = {function_tool("search_tools"), function_tool("alpha"), function_tool("web_search"),
                                      function_tool("beta"), function_tool("gamma")};
  std::vector<Json> active = core_tools_of(deferred);
  EXPECT_EQ(names_of(active), (std::vector<std::string>{"search_tools", "web_search"}));

  // A result counts only through its call id: "s1" names this search_tools call, while a message
  // answering "other" activates nothing even though alpha is declared.
  const std::vector<agent::AgentToolCall> search = {{"s1", "search_tools", "{}"}};
  // Undeclared, core and malformed entries change nothing.
  select_active_tools(deferred, search, {search_result("s1", {"unknown", "web_search"})}, active);
  EXPECT_EQ(names_of(active), (std::vector<std::string>{"search_tools", "web_search"}));
  select_active_tools(deferred, search, {{{"role", "tool"}, {"tool_call_id", "s1"}, {"content", "not json"}}}, active);
  select_active_tools(deferred, search, {search_result("other", {"alpha"})}, active);
  EXPECT_EQ(active.size(), 2u);

  // A name repeated within one result is added once.
  select_active_tools(deferred, search, {search_result("s1", {"beta", "beta"})}, active);
  EXPECT_EQ(names_of(active), (std::vector<std::string>{"search_tools", "web_search", "beta"}));
  // The list still holds beta from the previous call. The new find goes directly after the core
  // tools and pushes beta back, giving gamma before beta.
  select_active_tools(deferred, search, {search_result("s1", {"gamma"})}, active);
  EXPECT_EQ(names_of(active), (std::vector<std::string>{"search_tools", "web_search", "gamma", "beta"}));
}

TEST(ToolActivation, AtMostOneHundredToolsAreOffered) {
  std::vector<Json> deferred = {function_tool("search_tools"), function_tool("finish_task")};
  std::vector<std::string> found;
  // Two core tools plus 150 found ones make 152 candidates, well past the cap of 100.
  for (int i = 0; i < 150; ++i) {
    deferred.push_back(function_tool("tool_" + std::to_string(i)));
    found.push_back("tool_" + std::to_string(i));
  }
  std::vector<Json> active = core_tools_of(deferred);
  select_active_tools(deferred, {{"s1", "search_tools", "{}"}}, {search_result("s1", found)}, active);
  // The core tools take positions 0 and 1, which leaves 98 places. Names from one result keep
  // their order, so tool_0 to tool_97 fit and tool_98 onwards are dropped.
  ASSERT_EQ(active.size(), 100u);
  EXPECT_EQ(names_of(active)[2], "tool_0");
  EXPECT_EQ(names_of(active).back(), "tool_97");
}

// An assistant message with `k` calls and their tool messages.
std::vector<Json> group(const std::string& prefix, int k) {
  Json calls = Json::array();
  std::vector<Json> tools;
  for (int i = 0; i < k; ++i) {
    const std::string id = prefix + std::to_string(i);
    calls.push_back({{"id", id}, {"type", "function"}, {"function", {{"name", "look"}, {"arguments", "{}"}}}});
    // The first output is text that parses as JSON and the others are not, so a folded group shows
    // how both kinds are carried over.
    tools.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", i == 0 ? R"({"b":1,"a":2})" : "plain"}});
  }
  std::vector<Json> messages = {{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}};
  // The tool messages directly follow the assistant message that made the calls, so a group adds k
  // + 1 messages.
  messages.insert(messages.end(), tools.begin(), tools.end());
  return messages;
}

// Plain filler that holds no tool calls and so cannot fold; it only sets the length of the list.
std::vector<Json> user_messages(std::size_t n) {
  return std::vector<Json>(n, Json({{"role", "user"}, {"content", "x"}}));
}

TEST(ToolResultFolding, OldestGroupsFoldUntilTheListFits) {
  // 196 history messages, then three groups of two calls (9 messages): 205.
  std::vector<Json> messages = user_messages(196);
  for (const char* prefix : {"a", "b", "c"}) {
    const auto more = group(prefix, 2);
    messages.insert(messages.end(), more.begin(), more.end());
  }
  // This copy is taken before folding, which edits the list in place, so that the history can be
  // compared afterwards.
  const auto untouched = messages;
  fold_earlier_tool_results(messages, 196);
  // Two groups would leave 205 - 6 + 2 = 201 messages, so all three fold: 198.
  ASSERT_EQ(messages.size(), 198u);
  // The three groups become one assistant message with one call. It reuses the first folded id,
  // a0, and the tool message after it answers that same id, so call and answer still pair up.
  EXPECT_EQ(messages[196]["tool_calls"].size(), 1u);
  EXPECT_EQ(messages[196]["tool_calls"][0]["id"], "a0");
  EXPECT_EQ(messages[197]["tool_call_id"], "a0");
  const Json folded = Json::parse(messages[197]["content"].get<std::string>());
  // Three groups of two calls give six entries, in call order: a0, a1, b0, b1, c0, c1.
  ASSERT_EQ(folded["earlierToolResults"].size(), 6u);
  // An output that parses as JSON is embedded as a value, not as an escaped string.
  EXPECT_EQ(folded["earlierToolResults"][0], Json({{"arguments", "{}"}, {"id", "a0"}, {"name", "look"},
                                                    {"output", {{"a", 2}, {"b", 1}}}}));
  // Output that is not JSON stays a string; entry 5 is c1.
  EXPECT_EQ(folded["earlierToolResults"][5]["output"], "plain");
  // None of the folded values contains a space, so a space here could only come from padded JSON
  // formatting.
  EXPECT_EQ(messages[197]["content"].get<std::string>().find(' '), std::string::npos);
  // The history before the start index is never folded.
  EXPECT_TRUE(std::equal(messages.begin(), messages.begin() + 196, untouched.begin()));
}

TEST(ToolResultFolding, ShortListsAndSingleCallGroupsStay) {
  std::vector<Json> one_call = user_messages(199);
  const auto single = group("a", 1);
  one_call.insert(one_call.end(), single.begin(), single.end());
  const auto before = one_call;
  // Start index 0 makes the whole list eligible, so only the group's size keeps it. Folding one
  // call and its answer would again give two messages and save nothing.
  fold_earlier_tool_results(one_call, 0);  // 201 messages, one group of two
  EXPECT_EQ(one_call, before);

  std::vector<Json> short_list = user_messages(190);
  // The group of three calls could fold, but 190 + 4 = 194 messages already fit.
  const auto calls = group("a", 3);
  short_list.insert(short_list.end(), calls.begin(), calls.end());
  const auto short_before = short_list;
  fold_earlier_tool_results(short_list, 0);
  EXPECT_EQ(short_list, short_before);

  // A broken group (its tool message answers another id) is skipped.
  std::vector<Json> broken = user_messages(195);
  auto bad = group("a", 2);
  // Index 0 is the assistant message, so index 2 is the answer to the second call, a1.
  bad[2]["tool_call_id"] = "zz";
  broken.insert(broken.end(), bad.begin(), bad.end());
  const auto good = group("b", 3);
  broken.insert(broken.end(), good.begin(), good.end());
  fold_earlier_tool_results(broken, 0);
  // The list starts at 195 + 3 + 4 = 202. The broken group keeps its 3 messages and the good one
  // shrinks from 4 to 2, which gives 200.
  EXPECT_EQ(broken.size(), 195u + 3 + 2);
  // The folded group follows the 195 user messages and the 3 broken ones, at index 198.
  EXPECT_EQ(broken[198]["tool_calls"][0]["id"], "b0");
}

TEST(DeferredTurn, TheModelSeesCoreToolsUntilASearchFindsMore) {
  testing::TurnRig rig;
  std::vector<Json> tools = {function_tool("search_tools"), function_tool("look")};
  for (int i = 0; i < 120; ++i) tools.push_back(function_tool("extra_" + std::to_string(i)));
  // The handler stands in for the front end: it answers each tool event at once, and a search
  // always finds look.
  rig.on_event = [&rig](const Json& event) {
    if (event["type"] != "tool") return;
    const Json output = event["name"] == "search_tools" ? Json({{"tools", Json::array({{{"name", "look"}}})}})
                                                        : Json("looked");
    // Round and call id are taken from the event, because together they identify the pending call
    // being answered.
    EXPECT_TRUE(submit_tool_result(rig.turns, "conv-1", "turn-0001",
                                   {event["round"].get<std::uint32_t>(), event["callId"].get<std::string>(), output,
                                    false, {}}));
  };
  // The replies are queued in round order. The first carries the bare turn id and later rounds add
  // a suffix with the round number.
  rig.model.reply(tool_reply("turn-0001", {{"s1", "search_tools", R"({"query":"look"})"}}));
  rig.model.reply(tool_reply("turn-0001.zandel-r2", {{"l1", "look", "{}"}}));
  rig.model.reply(text_reply("turn-0001.zandel-r3", "done"));
  // 122 tools pass: a chat turn with search_tools has no tool cap.
  auto answer = rig.run(turn_request("turn-0001", tools));
  ASSERT_TRUE(answer) << answer.error();
  const auto requests = rig.model.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(names_of(requests[0].tools), std::vector<std::string>{"search_tools"});
  EXPECT_EQ(names_of(requests[1].tools), (std::vector<std::string>{"search_tools", "look"}));
  // The worker still receives the full declared list of 122; only the requests to the model are
  // narrowed.
  EXPECT_EQ(rig.worker_received().at(0)["tools"].size(), 122u);

  // Calling a deferred tool that no search found is an undeclared call.
  testing::TurnRig early;
  // look is declared in this turn but was not activated, so the call is refused in its first
  // round.
  early.model.reply(tool_reply("turn-0002", {{"l1", "look", "{}"}}));
  EXPECT_EQ(early.run(turn_request("turn-0002", tools)).error(),
            "模型请求了本轮未提供的工具（look），本批工具没有执行。");
  // The same tools under another usage context hit the tool cap.
  testing::TurnRig capped;
  // No model reply is queued here: the 122 tools are refused for their number under this usage
  // context.
  EXPECT_EQ(capped.run(turn_request("turn-0003", tools, "system_internal")).error(), kOversizeText);
}

}  // namespace
}  // namespace velmora::harness_turns
