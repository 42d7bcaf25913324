// desktop_harness_local_tool: the permission gate, the workspace root and
// scratch folder, and calls of the stand-in local-tools script.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "harness/conversation_key.hpp"
#include "harness/local_tools.hpp"
#include "harness/request_registration.hpp"
#include "harness_fixture.hpp"

namespace velmora::harness {
namespace {

using testing::HarnessApp;

test::Answer local_tool(HarnessApp& h, const std::string& tool, const core::Json& args,
                        const std::string& key = "chat-conversation-1", const std::string& request_id = "t1") {
  return h.app->call("desktop_harness_local_tool",
                     {{"conversationId", key}, {"requestId", request_id}, {"tool", tool}, {"args", args}});
}

void set_mode(HarnessApp& h, const char* mode, const std::string& key = "chat-conversation-1") {
  h.app->call_ok("desktop_harness_permission", {{"conversationId", key}, {"permission", mode}});
}

TEST(LocalToolGate, RefusalsBeforeAnythingStarts) {
  const std::string kRefused(kToolNotAllowedText);
  const struct {
    const char* mode;
    std::string tool;
    core::Json args;
    std::string key;
    std::string error;
  } cases[] = {
      {"read_only", "local_project", {{"operation", "write"}, {"path", "a.txt"}}, "chat-conversation-1", kRefused},
      {"workspace", "local_project", {{"operation", "ssh"}}, "chat-conversation-1", kRefused},
      {"workspace", "desktop_control", {{"operation", "click"}}, "chat-conversation-1", kRefused},
      {"full", "local_project", core::Json::array(), "chat-conversation-1", kRefused},
      {"full", "local_project", {{"operation", 1}}, "chat-conversation-1", kRefused},
      {"full", "Local_project", {{"operation", "list"}}, "chat-conversation-1", kRefused},
      {"workspace", "local_computer", {{"operation", "list"}}, "chat-conversation-1", kRefused},
      {"full", "local_computer", {{"operation", "list"}}, "chat-conversation", "请在 Windows 主聊天中使用本机工具"},
      {"full", "desktop_control", {{"operation", "screenshot"}}, "chat-conversation-1", "本地工具不可用"},
  };
  HarnessApp h;
  for (const auto& c : cases) {
    set_mode(h, c.mode, c.key);
    EXPECT_EQ(local_tool(h, c.tool, c.args, c.key).error(), c.error) << c.mode << " " << c.tool << " " << c.args;
  }
  EXPECT_EQ(h.app->call("desktop_harness_local_tool",
                        {{"conversationId", "chat-conversation-1"}, {"requestId", "t"}, {"tool", "local_project"},
                         {"args", {{"operation", "list"}}}},
                        "note_1")
                .error(),
            "无效的Velmora会话");
}

TEST(LocalTool, WritesInTheWorkspaceAndGivesRunsAScratchFolder) {
  HarnessApp h;
  const auto workspace = harness_working_directory(h.data.path(), "chat-conversation-1");
  auto wrote = local_tool(h, "local_project", {{"operation", "write"}, {"path", "a.txt"}, {"content", "你好"}});
  ASSERT_TRUE(wrote.ok) << wrote.error();
  EXPECT_EQ(wrote.value["tempDir"], nullptr);
  std::ifstream in(workspace / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "你好");

  auto made = local_tool(h, "local_project", {{"operation", "mkdir"}, {"path", "sub"}});
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(made.value["tempDir"], (h.home / ".local/state" / h.app->handle().identifier() / "harness-scratch").string());
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "sub"));

  set_mode(h, "full");
  h.app->call_ok("desktop_harness_choose_project",
                 {{"conversationId", "chat-conversation-1"}, {"directory", workspace.string()}});
  auto full = local_tool(h, "local_project", {{"operation", "mkdir"}, {"path", "sub2"}});
  ASSERT_TRUE(full.ok) << full.error();
  EXPECT_EQ(full.value["tempDir"], nullptr);
}

TEST(LocalTool, ScriptErrorsAndMissingResultsAreErrors) {
  HarnessApp h;
  const struct {
    core::Json answer;
    std::optional<core::Json> result;
    std::string error;
  } cases[] = {
      {{{"error", 5}, {"result", 1}}, core::Json(1), ""},
      {{{"error", "x"}, {"result", 1}}, std::nullopt, "x"},
      {core::Json::array(), std::nullopt, "本地工具未返回结果"},
      {{{"other", true}}, std::nullopt, "本地工具未返回结果"},
  };
  for (const auto& c : cases) {
    h.runtime.script_answers({{"local-tools", {c.answer}}});
    auto answer = local_tool(h, "local_project", {{"operation", "list"}});
    if (c.result) {
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_EQ(answer.value, *c.result);
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.answer;
    }
  }
}

TEST(LocalTool, CancellingStopsTheCallAndFreesItsId) {
  HarnessApp h;
  h.state->limits.cancel = std::chrono::milliseconds(200);
  h.runtime.script_answers({{"local-tools", {nullptr}}});
  auto call = std::async(std::launch::async, [&] { return local_tool(h, "local_project", {{"operation", "list"}}); });
  // The call is registered once it reaches the script; cancel it as soon as it is.
  while (!cancel_harness_request(*h.agent, "t1")) std::this_thread::yield();
  EXPECT_EQ(call.get().error(), kToolStoppedText);
  h.runtime.script_answers(core::Json::object());
  EXPECT_TRUE(local_tool(h, "local_project", {{"operation", "list"}}).ok);
}

TEST(LocalToolTimeLimit, RunsTakeTheirTimeoutPlusGrace) {
  const struct {
    std::string tool;
    std::string operation;
    core::Json timeout;
    long long ms;
  } cases[] = {
      {"local_project", "run", 5000, 35'000},     {"local_project", "run", 900'000, 630'000},
      {"local_project", "run", -1, 150'000},      {"local_project", "run", 2.5, 150'000},
      {"local_project", "run", "9", 150'000},     {"local_project", "write", 5000, 105'000},
      {"desktop_control", "run", 5000, 105'000},
  };
  for (const auto& c : cases) {
    const core::Json start{{"tool", c.tool}, {"args", {{"operation", c.operation}, {"timeoutMs", c.timeout}}}};
    EXPECT_EQ(local_tool_time_limit(start, std::chrono::milliseconds(105'000)).count(), c.ms) << start;
  }
}

}  // namespace
}  // namespace velmora::harness
