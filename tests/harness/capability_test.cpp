// desktop_harness_capability against the stand-in extension hosts on the
// bundled Node.js: entry checks, guards, confirmation tokens and host life.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/random.hpp"
#include "harness/extension_host.hpp"
#include "harness/operation_dispatch.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"
#include "support/time_factor.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

// Without a key the conversationId argument is left out altogether, which is how operations
// outside a conversation are called; the entry treats that differently from a key that is present.
test::Answer capability(HarnessApp& h, const core::Json& request, std::optional<std::string> key = std::nullopt,
                        const std::string& window = "main") {
  core::Json args{{"request", request}};
  if (key) args["conversationId"] = *key;
  return h.app->call("desktop_harness_capability", args, window);
}

// The capabilities host answers each request with the request it received.
void echo_capabilities(HarnessApp& h, int lines = 8) {
  core::Json answers = core::Json::array();
  for (int i = 0; i < lines; ++i) answers.push_back({{"id", "$id"}, {"result", "$request"}});
  h.runtime.script_answers({{"capabilities", answers}});
}

TEST(CapabilityEntry, RequestsRefusedBeforeAnyHost) {
  HarnessApp h;
  const std::string kInvalid(kInvalidHarnessRequestText);
  // A foreign window and a request that is no object are refused as invalid. A missing operation
  // and one that isn't text get the text for an unsupported operation instead.
  EXPECT_EQ(capability(h, {{"operation", "plugin_list"}}, std::nullopt, "note_1").error(), kInvalid);
  EXPECT_EQ(capability(h, core::Json::array()).error(), kInvalid);
  EXPECT_EQ(capability(h, core::Json::object()).error(), "不支持的 Harness 操作");
  EXPECT_EQ(capability(h, {{"operation", 5}}).error(), "不支持的 Harness 操作");
  // The conversation rules go both ways: plugin_call fails without a conversation, automation_list
  // fails with one, and a request may not name a project root itself.
  EXPECT_EQ(capability(h, {{"operation", "plugin_call"}}).error(), kNeedsConversationText);
  EXPECT_EQ(capability(h, {{"operation", "automation_list"}}, "chat-conversation-1").error(),
            "自动化操作不能覆盖会话或工作区绑定");
  EXPECT_EQ(capability(h, {{"operation", "project_search"}, {"root", "/"}}, "chat-conversation-1").error(),
            "项目根目录只能由原生工作区绑定");
  // service_stop succeeds with null and must not start a host just to stop something in it.
  EXPECT_EQ(capability(h, {{"operation", "service_stop"}}, "chat-conversation-1").value, nullptr);
  // Both pointers still being null proves that none of the calls above, the successful one
  // included, started a host.
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);
  EXPECT_EQ(h.state->features_host.host, nullptr);
}

TEST(CapabilityEntry, TheSizeLimitIsTheCompactRequest) {
  HarnessApp h;
  echo_capabilities(h);
  core::Json request{{"operation", "plugin_list"}, {"pad", ""}};
  // Measures the request with an empty pad. Every 'x' adds exactly one byte to the JSON, so a pad
  // of limit minus bare lands on the limit and is accepted, and one more byte is refused.
  const std::size_t bare = core::json_byte_count(request);
  request["pad"] = std::string(kMaxHarnessRequestBytes - bare, 'x');
  EXPECT_TRUE(capability(h, request).ok);
  request["pad"] = std::string(kMaxHarnessRequestBytes - bare + 1, 'x');
  EXPECT_EQ(capability(h, request).error(), kInvalidHarnessRequestText);
}

TEST(CapabilityGuards, CompleteTheRequestWithWhatTheDesktopKnows) {
  HarnessApp h;
  echo_capabilities(h);
  // The caller's id and referenceOnly are replaced rather than trusted: "front" becomes "1" and
  // false becomes true. The conversation is filled in from the argument beside the request.
  const auto first = capability(h, {{"operation", "mcp_call"}, {"id", "front"}, {"referenceOnly", false}, {"callId", "c"}},
                                "chat-conversation-1");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["referenceOnly"], true);
  EXPECT_EQ(first.value["conversationId"], "chat-conversation-1");
  EXPECT_EQ(first.value["id"], "1");
  // A rhino conversation may call a plugin tool as well. Its permission mode is added by the
  // desktop, and the identifier goes up to "2" on the same host.
  const auto second = capability(h, {{"operation", "plugin_call"}, {"name", "zandel_plugin__demo"}}, "rhino-chat-conversation-2");
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["permissionMode"], "workspace");
  EXPECT_EQ(second.value["directInstalledTool"], false);
  EXPECT_EQ(second.value["id"], "2");

  // The first two rows fail on the canvas conversation and on a name without the plugin prefix.
  // The terminal rows show the order of the checks: 36 dashes pass as an identifier and then fail
  // on the permission, while 35 letters are refused for their form already.
  const struct {
    core::Json request;
    std::string key;
    std::string error;
  } refusals[] = {
      {{{"operation", "plugin_call"}, {"name", "zandel_plugin__demo"}}, "canvas-chat-conversation-1", "当前会话权限不允许这项插件操作"},
      {{{"operation", "plugin_call"}, {"name", "other"}}, "chat-conversation-1", "当前会话权限不允许这项插件操作"},
      {{{"operation", "terminal_poll"}, {"terminalId", std::string(36, '-')}}, "chat-conversation-1", "此操作需要会话的完全权限"},
      {{{"operation", "terminal_close"}, {"terminalId", std::string(35, 'a')}}, "chat-conversation-1", "无效的终端会话"},
      {{{"operation", "mcp_cancel"}, {"callId", ""}}, "chat-conversation-1", "MCP 工具缺少执行标识"},
      {{{"operation", "worktree_status"}}, "canvas-chat-conversation-1", "此能力仅在桌面主聊天中可用"},
      {{{"operation", "service_list"}}, "chat-conversation-1", "当前会话权限不允许此项目操作"},
      {{{"operation", "plugin_image_recipe_read"}}, "rhino-chat-conversation-1", "图片玩法需要在主聊天中打开"},
  };
  for (const auto& c : refusals) EXPECT_EQ(capability(h, c.request, c.key).error(), c.error) << c.request;
}

TEST(PluginConfirmation, AReviewedDecisionIsSubmittedOnce) {
  HarnessApp h;
  const std::string key = "chat-conversation-1";
  const core::Json ids{{"messageId", "m1"}, {"callId", "call-1"}};
  // The review issues the token that a later decision has to present. Both requests carry the same
  // message and call identifiers and the same tool name, since the confirmation belongs to that
  // one call.
  core::Json review{{"operation", "approval_review"}, {"toolName", "zandel_plugin__demo"}, {"allowOnce", true}};
  review.update(ids);
  const auto reviewed = capability(h, review, key);
  ASSERT_TRUE(reviewed.ok) << reviewed.error();
  const std::string token = reviewed.value["approvalToken"].get<std::string>();

  core::Json decide{{"operation", "plugin_decide"}, {"name", "zandel_plugin__demo"}, {"outcome", "allowed-once"},
                    {"approvalToken", token}};
  decide.update(ids);
  const auto decided = capability(h, decide, key);
  ASSERT_TRUE(decided.ok) << decided.error();
  EXPECT_EQ(decided.value["outcome"], "allowed-once");
  // The same request again: the first submission used up the confirmation, so the token no longer
  // matches anything. A decision without a token gets a text of its own below.
  EXPECT_EQ(capability(h, decide, key).error(), "未找到此插件调用对应的一次性确认");
  decide.erase("approvalToken");
  EXPECT_EQ(capability(h, decide, key).error(), "插件确认缺少凭据");
}

// The dispatch with its application services stood in: the automation
// routes belong to the signed-in wallet account, "github_public_files" is
// read natively and never reaches a host.
TEST(CapabilityEntry, AutomationRoutesCarryTheWalletAccountAndGithubFilesStayNative) {
  HarnessApp h;
  h.runtime.script_answers({{"features-host", {{{"id", "$id"}, {"result", "$request"}}}}});
  core::Json github_request;
  core::SeededRandom seeded(5);
  // Filled in before the context is built from it. The lambdas capture by reference or return
  // fixed values, so no real account or network is involved.
  DispatchServices services;
  services.random = &seeded;
  services.wallet_account_key = [] { return core::Result<std::string>(std::string(64, 'a')); };
  services.github_files = [&](const core::Json& request) -> core::Result<core::Json> {
    github_request = request;
    return core::Json{{"files", core::Json::array()}};
  };
  const DispatchContext context{
      *h.state,
      {"main", h.data.path(), velmora::test::kept(), &h.agent->harness_binding_lock, h.home.path()},
      h.runtime.runtime(),
      services};
  // Calls the dispatch directly, without a window or the command layer, and without a
  // conversation, as automation routes require.
  const auto automation = dispatch_harness_operation(context, std::nullopt, {{"operation", "automation_list"}});
  ASSERT_TRUE(automation) << automation.error();
  EXPECT_EQ((*automation)["account"], std::string(64, 'a'));
  // An automation request has no conversation of its own, so a fixed name is put in its place on
  // the way to the host.
  EXPECT_EQ((*automation)["conversationId"], "davore-automation");

  const core::Json files{{"operation", "github_public_files"}, {"repository", "owner/repo"}};
  EXPECT_EQ(dispatch_harness_operation(context, std::nullopt, files).value(), (core::Json{{"files", core::Json::array()}}));
  // The native reader receives the request unchanged, with no identifier or account added.
  EXPECT_EQ(github_request, files);
  EXPECT_EQ(h.state->capabilities_host.host, nullptr);

  // Nobody signed in: the token look-up's own text, and nothing is forwarded.
  DispatchServices signed_out = services;
  // Changes a copy, so the signed-in services used above stay as they were.
  signed_out.wallet_account_key = [] { return core::Result<std::string>(core::fail(std::string("请先登录"))); };
  const DispatchContext without{*h.state, context.places, h.runtime.runtime(), signed_out};
  EXPECT_EQ(dispatch_harness_operation(without, std::nullopt, {{"operation", "automation_save"}}).error(), "请先登录");
}

// The features host keeps only the few variables it needs (no PATH) and
// learns its home; the capabilities host keeps the application's environment.
// Identifiers rise across both hosts, and a running host is reused.
TEST(ExtensionHosts, EnvironmentsIdentifiersAndReuse) {
  HarnessApp h;
  // Set before the first request, because a host gets its environment when it starts. NODE_OPTIONS
  // names a file that doesn't exist: Node.js would fail to start if the variable were passed on.
  h.state->environment = [] {
    return Environment{{"PATH", "/usr/bin"}, {"HOME", "/home/someone"}, {"NODE_OPTIONS", "--require=/nonexistent.js"},
                       {"NODE_PATH", "/elsewhere"}, {"SECRET_OF_THE_APP", "x"}};
  };
  const core::Json report{{"id", "$id"}, {"result", {{"env", "$env"}, {"argv", "$argv"}}}};
  // The features host is asked twice and needs two answers; the capabilities host is asked once.
  h.runtime.script_answers({{"features-host", {report, report}}, {"capabilities", {report}}});
  const auto features = capability(h, {{"operation", "planning_todo_read"}}, "chat-conversation-1");
  ASSERT_TRUE(features.ok) << features.error();
  const core::Json& env = features.value["env"];
  EXPECT_EQ(env["HOME"], "/home/someone");
  EXPECT_EQ(env["ZANDEL_HOME"], (h.data / "harness").string());
  EXPECT_FALSE(env.contains("PATH"));
  EXPECT_FALSE(env.contains("SECRET_OF_THE_APP"));
  // Kept to compare after the capabilities host has started and the features host has been asked
  // again.
  const pid_t features_pid = h.state->features_host.host->pid();

  const auto capabilities = capability(h, {{"operation", "plugin_list"}});
  ASSERT_TRUE(capabilities.ok) << capabilities.error();
  // The application's own variable arrives here, although the features host above didn't get it;
  // just the variables that steer Node.js are taken out.
  EXPECT_EQ(capabilities.value["env"]["SECRET_OF_THE_APP"], "x");
  EXPECT_FALSE(capabilities.value["env"].contains("NODE_OPTIONS"));
  EXPECT_FALSE(capabilities.value["env"].contains("NODE_PATH"));
  EXPECT_EQ(capabilities.value["argv"][0], "--expose-internals");

  ASSERT_TRUE(capability(h, {{"operation", "planning_todo_read"}}, "chat-conversation-1").ok);
  EXPECT_EQ(h.state->features_host.host->pid(), features_pid);
  // Three requests were sent, to two hosts, and used the numbers 1, 2 and 3 from one counter, so 4
  // is next.
  EXPECT_EQ(h.state->next_host_request_id.load(), 4u);
}

// Answers are matched by identifier, not by order: a host that holds the
// first request and answers both once the second is in, second first.
TEST(ExtensionHosts, AnswersFindTheirRequestsInAnyOrder) {
  HarnessApp h;
  std::ofstream(h.runtime.runtime() / "capabilities.mjs") << R"(
import { createInterface } from 'node:readline';
const held = [];
createInterface({ input: process.stdin }).on('line', (text) => {
  held.push(JSON.parse(text));
  if (held.length < 2) return;
  for (const request of held.reverse()) {
    process.stdout.write(JSON.stringify({ id: request.id, result: request.operation }) + '\n');
  }
});
)";
  // The calls need two threads: each blocks until its answer comes, and this host gives none until
  // both requests are in. Either may arrive first.
  auto first = std::async(std::launch::async, [&] { return capability(h, {{"operation", "plugin_list"}}); });
  auto second = std::async(std::launch::async, [&] { return capability(h, {{"operation", "mcp_list"}}); });
  const auto first_answer = first.get();
  const auto second_answer = second.get();
  ASSERT_TRUE(first_answer.ok) << first_answer.error();
  ASSERT_TRUE(second_answer.ok) << second_answer.error();
  // Each answer is the operation's name, so an exchange of the two would show, whichever request
  // reached the host first.
  EXPECT_EQ(first_answer.value, "plugin_list");
  EXPECT_EQ(second_answer.value, "mcp_list");
}

// Each operation waits as long as its kind allows: a host that answers
// every request after a second is too slow for a limit shortened below that
// and in time for one above it.
TEST(ExtensionHosts, EachOperationWaitsItsOwnTimeLimit) {
  using std::chrono::milliseconds;
  HarnessApp h;
  test::TempDir project;
  // Binds the project to the conversation first, since the project event below names that
  // workspace.
  ASSERT_TRUE(h.app->call("desktop_harness_choose_project",
                          {{"conversationId", "chat-conversation-1"}, {"directory", project.path().string()}})
                  .ok);
  // The delay lies between the two limits used below: 200 ms is too short for an answer after 1000
  // ms, and 30 s, scaled for slow machines, is ample.
  std::ofstream(h.runtime.runtime() / "capabilities.mjs") << R"(
import { createInterface } from 'node:readline';
createInterface({ input: process.stdin }).on('line', (text) => {
  const request = JSON.parse(text);
  setTimeout(() => process.stdout.write(JSON.stringify({ id: request.id, result: request.operation }) + '\n'), 1000);
});
)";
  // The workspace is given in canonical form, because the temporary folder may be reached through
  // a symbolic link and the two spellings would differ.
  const core::Json project_event{{"operation", "plugin_project_event"},
                                 {"requestId", "zandel-turn-1"},
                                 {"workspace", std::filesystem::canonical(project.path()).string()},
                                 {"receipts", core::Json::array()}};
  const std::string kTimedOut = "Harness 扩展响应超时";
  const milliseconds kShort(200);
  const milliseconds kLong = test::scaled(milliseconds(30'000));
  // Shortens one limit and leaves the other two long, so a success shows that the operation
  // doesn't use the short one. The second setting below turns this round.
  h.state->limits = {.host_answer = kShort, .host_long_answer = kLong, .host_project_event = kLong};
  EXPECT_EQ(capability(h, {{"operation", "plugin_list"}}).error(), kTimedOut);
  // The answer to the timed-out plugin_list may still arrive during this wait. Comparing the
  // operation name makes sure it isn't taken for the answer to the install.
  EXPECT_EQ(capability(h, {{"operation", "plugin_install"}}).value, "plugin_install");
  EXPECT_EQ(capability(h, project_event, "chat-conversation-1").value, "plugin_project_event");
  h.state->limits = {.host_answer = kLong, .host_long_answer = kShort, .host_project_event = kShort};
  EXPECT_EQ(capability(h, project_event, "chat-conversation-1").error(), kTimedOut);
  EXPECT_EQ(capability(h, {{"operation", "plugin_market_install"}}).error(), kTimedOut);
  EXPECT_EQ(capability(h, {{"operation", "plugin_list"}}).value, "plugin_list");
}

// The host's bubblewrap is killed alone, as soon as it is there: however
// far it got (before its namespace is tied to it, something inside may
// still hold the output), the waiter hears that the host is gone, nothing
// of the host stays behind, and the next request starts a new one.
TEST(ExtensionHosts, ARestartedHostServesAndWaitersHearTheEnd) {
  HarnessApp h;
  // A bound on a Node.js host starting and answering, however loaded the machine.
  h.state->limits.host_answer = test::scaled(std::chrono::seconds(60));
  // A null answer keeps the host silent, so the request is still waiting when the host is killed.
  h.runtime.script_answers({{"capabilities", {nullptr}}});
  auto waiting = std::async(std::launch::async, [&] { return capability(h, {{"operation", "plugin_list"}}); });
  pid_t first = 0;
  // Polled, not spun: a spinning test thread starves the host on two cores.
  const auto give_up = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(60));
  while (first == 0 && std::chrono::steady_clock::now() < give_up) {
    {
      // The waiting thread creates the host at the same time, so the pointer is read under its
      // lock. The inner block releases the lock before the sleep; held any longer, it would keep
      // that thread from starting the host.
      std::lock_guard lock(h.state->capabilities_host.lock);
      if (h.state->capabilities_host.host) first = h.state->capabilities_host.host->pid();
    }
    if (first == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(first, 0) << "the host never started";
  ::kill(first, SIGKILL);
  // The text for an ended process, not the one for a timeout: the waiter is woken by the host's
  // end and doesn't sit out its limit.
  EXPECT_EQ(waiting.get().error(), "Harness 扩展进程已退出");
  const auto script = h.runtime.runtime() / kCapabilitiesHostScript;
  // Processes inside the sandbox may take a moment to disappear after the kill, so they are polled
  // for until the deadline.
  while (!testing::processes_running(script).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(testing::processes_running(script).empty()) << "a process of the killed host stayed";
  // The new script has to be in place before the next request, which starts the replacement host.
  h.runtime.script_answers({{"capabilities", {{{"id", "$id"}, {"result", 1}}}}});
  const auto again = capability(h, {{"operation", "plugin_list"}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value, 1);
  EXPECT_NE(h.state->capabilities_host.host->pid(), first);
}

TEST(ExtensionHosts, SilentHostsTimeOutAndNoHostOutlivesTheApp) {
  // Declared outside the inner block so that the pid outlives the application that owns the host.
  pid_t host = 0;
  {
    HarnessApp h;
    h.state->limits.host_answer = std::chrono::milliseconds(1500);
    h.runtime.script_answers({{"features-host", {nullptr}}});
    EXPECT_EQ(capability(h, {{"operation", "planning_todo_read"}}, "chat-conversation-1").error(),
              "Harness 扩展响应超时");
    host = h.state->features_host.host->pid();
    // A timeout fails the request but leaves the host running. This also proves that the pid was
    // alive before the application went.
    EXPECT_TRUE(testing::process_exists(host));
  }
  // The application was destroyed at the end of the block, and its host must be gone by the time
  // that destruction returns, so there is no waiting here.
  EXPECT_FALSE(testing::process_exists(host));
}

}  // namespace
}  // namespace velmora::harness
