// Harness chats against the stand-in worker on the bundled Node.js, with the
// model call made by a fake that records what it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "harness/harness_chat.hpp"
#include "harness/line_channel.hpp"
#include "harness/node_command.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/request_registration.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"
#include "support/time_factor.hpp"

namespace velmora::harness {
namespace {

using testing::RuntimeFolder;

core::Json chat_request(std::string usage = "chat") {
  return {{"requestId", "r1"}, {"messages", core::Json::array()}, {"tools", core::Json::array()},
          {"usageContext", usage}};
}

core::Json model_answer(std::string request_id = "r1") {
  return {{"requestId", request_id}, {"content", "你好"}, {"reasoning", ""},
          {"toolCalls", core::Json::array({{{"id", "c1"}, {"name", "t"}, {"arguments", "{}"}}})},
          {"finishReason", "stop"}, {"usage", {{"total", 3}}}};
}

agent::AgentChatResult as_result(const core::Json& answer) {
  auto read = agent::read_agent_chat_result(answer);
  EXPECT_TRUE(read) << read.error();
  return read ? std::move(*read) : agent::AgentChatResult{};
}

struct FakeModel {
  std::atomic<int> checks = 0;
  std::atomic<int> calls = 0;
  agent::AgentChatResult answer = as_result(model_answer());
  std::function<void()> during_call;
  ChatModel model() {
    return {[this](const core::Json&) -> core::Result<void> {
              ++checks;
              return {};
            },
            [this](const core::Json&) -> core::Result<agent::AgentChatResult> {
              ++calls;
              if (during_call) during_call();
              return answer;
            }};
  }
};

class HarnessChat : public ::testing::Test {
 protected:
  HarnessChat() {
    state.environment = testing::poisoned_node_environment;
    // Bounds on the worker's Node.js starting and answering, however loaded
    // the machine; a test of a silent worker shortens its own.
    state.limits.chat_first_answer = kWorkerAnswers;
    state.limits.cancel = kWorkerAnswers;
  }
  static inline const std::chrono::milliseconds kWorkerAnswers = test::scaled(std::chrono::seconds(60));
  core::Result<core::Json> run(const core::Json& request, std::string_view window = "main") {
    return run_harness_chat(state, agent, {window, "chat-conversation-1", request, runtime.runtime(), temporary.path()},
                            fake.model());
  }
  RuntimeFolder runtime;
  test::TempDir temporary;
  HarnessState state{::velmora::test::process_tree()};
  agent::AgentRuntimeState agent;
  FakeModel fake;
};

TEST_F(HarnessChat, ReturnsTheModelsAnswerWithoutUsage) {
  auto answer = run(chat_request("system_internal"));
  ASSERT_TRUE(answer) << answer.error();
  core::Json expected = model_answer();
  expected.erase("usage");
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(fake.calls.load(), 1);
  // The request id is free again once the chat is over.
  EXPECT_TRUE(run(chat_request()));
}

// A worker that notes every line it receives in received.log in its
// temporary folder (the one it may change) before it answers: "provider" to
// the start, "done" to the result and to a cancel.
void use_recording_worker(const RuntimeFolder& runtime) {
  std::ofstream(runtime.runtime() / "worker.mjs") << R"(
import { appendFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
createInterface({ input: process.stdin }).on('line', (text) => {
  appendFileSync(process.env.TMPDIR + '/received.log', text + '\n');
  const message = JSON.parse(text);
  const type = message.type === 'start' ? 'provider' : 'done';
  const cancelled = message.type === 'cancel';
  process.stdout.write(JSON.stringify({ type, requestId: message.requestId, cancelled }) + '\n');
});
)";
}

std::vector<std::string> received_lines(const std::filesystem::path& temporary) {
  std::ifstream log(temporary / "received.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// The lines the worker receives, exactly: the start message with `model`
// null when the request has none, then the result message with the model
// reply record (usage included), each compact with its keys ascending.
TEST_F(HarnessChat, TheWorkerReceivesTheStartAndResultLines) {
  use_recording_worker(runtime);
  ASSERT_TRUE(run(chat_request()));
  const std::vector<std::string> expected = {
      R"({"messages":[],"model":null,"requestId":"r1","sessionId":"chat-conversation-1","tools":[],"type":"start"})",
      R"({"requestId":"r1","result":{"content":"你好","finishReason":"stop","reasoning":"","requestId":"r1",)"
      R"("toolCalls":[{"arguments":"{}","id":"c1","name":"t"}],"usage":{"total":3}},"type":"result"})"};
  EXPECT_EQ(received_lines(temporary.path()), expected);
}

TEST_F(HarnessChat, RefusesBeforeAnyProcessStarts) {
  const struct {
    const char* what;
    core::Json request;
    std::string_view window;
    std::string error;
  } cases[] = {
      {"capital usage", chat_request("Chat"), "main", "无效的 Chat 模型用量分类"},
      {"no usage", {{"requestId", "r1"}, {"messages", core::Json::array()}}, "main", "无效的 Chat 模型用量分类"},
      {"note window", chat_request(), "note_1", "无效的Velmora会话"},
  };
  // Noted in the chat worker's temporary folder, the one it may change.
  runtime.count_starts(temporary.path() / "starts.log");
  for (const auto& c : cases) {
    auto answer = run(c.request, c.window);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  EXPECT_EQ(runtime.starts(), 0);
  EXPECT_EQ(fake.checks.load(), 0);
  EXPECT_EQ(fake.calls.load(), 0);
  EXPECT_TRUE(run(chat_request()));  // the wrapper does count a start
  EXPECT_EQ(runtime.starts(), 1);
}

TEST_F(HarnessChat, WorkerAnswersThatEndTheChat) {
  // A silent worker is given up on after a short limit that has to pass; a
  // worker that answers keeps the bound it can always meet.
  const std::chrono::milliseconds kSilence(1500);
  const struct {
    const char* what;
    core::Json answers;
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {"silent", {nullptr}, kSilence, "Zandel 响应超时"},
      {"exits", {"exit"}, kWorkerAnswers, "Zandel 已退出"},
      {"error object", {{{"type", "error"}, {"message", "x"}}}, kWorkerAnswers, "Zandel 未启动模型请求"},
      {"other request", {{{"type", "provider"}, {"requestId", "r2"}}}, kWorkerAnswers, "Zandel 未启动模型请求"},
      {"not JSON", {"not json"}, kWorkerAnswers, "Zandel 未启动模型请求"},
  };
  for (const auto& c : cases) {
    runtime.script_answers({{"worker", c.answers}});
    state.limits.chat_first_answer = c.limit;
    auto answer = run(chat_request());
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  EXPECT_EQ(fake.calls.load(), 0);
}

TEST_F(HarnessChat, MissingAcknowledgementKeepsTheAnswer) {
  state.limits.chat_acknowledge = std::chrono::milliseconds(300);
  for (const core::Json& acknowledgement :
       {core::Json(nullptr), core::Json{{"type", "done"}, {"requestId", "$requestId"}, {"cancelled", true}}}) {
    runtime.script_answers({{"worker", {{{"type", "provider"}, {"requestId", "$requestId"}}, acknowledgement}}});
    auto answer = run(chat_request());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["content"], "你好");
  }
}

TEST_F(HarnessChat, AnswerOfAnotherRequestIsRefused) {
  fake.answer = as_result(model_answer("r9"));
  auto answer = run(chat_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "模型通道返回了其他请求的回执");
}

TEST_F(HarnessChat, SameRequestIdRunsOnce) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> entered;
  fake.during_call = [&] {
    entered.set_value();
    released.wait();
  };
  auto first = std::async(std::launch::async, [&] { return run(chat_request()); });
  entered.get_future().wait();
  fake.during_call = nullptr;
  auto second = run(chat_request());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "当前 Harness 请求正在执行");
  release.set_value();
  EXPECT_TRUE(first.get());
}

TEST_F(HarnessChat, CancelDuringTheModelCallEndsTheChat) {
  use_recording_worker(runtime);
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  fake.during_call = [&] {
    entered.set_value();
    released.wait();
  };
  auto chat = std::async(std::launch::async, [&] { return run(chat_request()); });
  entered.get_future().wait();
  EXPECT_TRUE(cancel_harness_request(agent, "r1"));
  // The model call runs on to its end; the chat still answers "cancelled".
  release.set_value();
  auto answer = chat.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Chat 请求已取消");
  EXPECT_FALSE(cancel_harness_request(agent, "r1"));
  // The worker was told, and never got a result.
  const auto lines = received_lines(temporary.path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"requestId":"r1","type":"cancel"})");
}

// A stop already raised when the model call is due: the worker is told to
// cancel and the chat ends at once, without ever calling the model (here one
// that would hold the chat for as long as it runs).
TEST_F(HarnessChat, AStopBeforeTheModelCallBeginsNeverStartsIt) {
  use_recording_worker(runtime);
  std::promise<void> release;
  auto released = release.get_future().share();
  fake.during_call = [&] { (void)released.wait_for(std::chrono::seconds(10)); };
  auto environment = testing::poisoned_node_environment();
  std::erase_if(environment, [](const auto& entry) { return entry.first == "TMPDIR"; });
  environment.emplace_back("TMPDIR", temporary.path().string());
  auto worker = spawn_harness_script(::velmora::test::process_tree(),
                                     runtime.runtime(), kChatWorkerScript, environment, {temporary.path()});
  ASSERT_TRUE(worker) << worker.error();
  LineReader reader((*worker)->output_fd());
  LocalOperationTracker stop;
  stop.raise_stop();
  const ChatModel model = fake.model();
  auto answer = run_chat_model_call(**worker, reader, stop, model, chat_request(), state.limits.cancel);
  release.set_value();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Chat 请求已取消");
  EXPECT_EQ(fake.calls.load(), 0);
  EXPECT_EQ(received_lines(temporary.path()), std::vector<std::string>{R"({"requestId":"r1","type":"cancel"})"});
}

TEST(HarnessProcess, DroppingTheOwnerEndsTheScriptAndWhatItStarted) {
  RuntimeFolder runtime;
  // The script runs in a PID namespace of its own: the grandchild is found
  // here by the marker on its command line, not by the pid the script sees.
  const auto marker = runtime.runtime() / "grandchild-marker";
  {
    std::ofstream(runtime.runtime() / "linger.mjs")
        << "import { spawn } from 'node:child_process';\n"
           "const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)', '" << marker.string() << "'], { stdio: 'ignore' });\n"
           "process.stdout.write(JSON.stringify({ child: child.pid }) + '\\n');\n"
           "setInterval(() => {}, 1000);\n";
  }
  pid_t script = 0;
  pid_t grandchild = 0;
  {
    auto child = spawn_harness_script(::velmora::test::process_tree(),
                                      runtime.runtime(), "linger.mjs", {{"NODE_PATH", "/nowhere"}});
    ASSERT_TRUE(child) << child.error();
    script = (*child)->pid();
    LineReader reader((*child)->output_fd());
    auto line = read_json_line(reader, test::scaled(std::chrono::seconds(20)));
    ASSERT_TRUE(line) << line.error();
    const auto found = testing::processes_running(marker);
    ASSERT_EQ(found.size(), 1U);
    grandchild = found.front();
  }
  EXPECT_FALSE(testing::process_exists(script));
  EXPECT_TRUE(testing::process_ends(grandchild));
}

}  // namespace
}  // namespace velmora::harness
