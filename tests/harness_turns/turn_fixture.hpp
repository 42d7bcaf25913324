#pragma once
// A turn run straight through run_turn_command: the stand-in worker on the
// bundled Node.js in a runtime folder of the test, a data folder, and a fake
// model whose replies the test lines up (each call can also wait until the
// turn cancels it).
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/json/json.hpp"
#include "harness_turns/turn_command.hpp"
#include "harness_turns/turn_registry.hpp"
#include "harness_fixture.hpp"
#include "support/files.hpp"

namespace velmora::harness_turns::testing {

agent::AgentChatResult text_reply(std::string request_id, std::string content, std::string finish = "stop");
agent::AgentChatResult tool_reply(std::string request_id, std::vector<agent::AgentToolCall> calls);
core::Json function_tool(std::string name);
core::Json turn_request(std::string request_id, std::vector<core::Json> tools = {}, std::string usage = "chat");

class FakeTurnModel {
 public:
  // Replies in call order; a call past the list fails.
  void reply(core::Result<agent::AgentChatResult> reply);
  // The reply to the request with this id, whenever it comes.
  void reply_for(std::string request_id, agent::AgentChatResult reply);
  // The next call (or every call) waits until the turn cancels its request,
  // then fails.
  void hang_next();
  void hang_all();
  // Runs on the model call's thread when a call begins.
  std::function<void(const agent::AgentOpenAiChatRequest&)> on_call;
  std::vector<agent::AgentOpenAiChatRequest> requests();
  std::vector<std::string> cancelled();
  const TurnModel& model() const { return model_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<core::Result<agent::AgentChatResult>> replies_;
  std::map<std::string, agent::AgentChatResult> keyed_;
  bool hang_ = false;
  bool hang_all_ = false;
  std::vector<agent::AgentOpenAiChatRequest> requests_;
  std::vector<std::string> cancelled_;
  TurnModel model_;

 public:
  FakeTurnModel();
};

class TurnRig {
 public:
  TurnRig();
  // Scripts the worker's answers ({"turn-worker": [...]}).
  void script_worker(const core::Json& answers) { runtime.script_answers({{"turn-worker", answers}}); }
  core::Result<core::Json> run(const core::Json& request, std::string conversation = "conv-1");
  std::vector<core::Json> events();
  // The frames the scripted worker received, in order.
  std::vector<core::Json> worker_received();

  harness::testing::RuntimeFolder runtime;
  test::TempDir data;
  Turns turns;
  FakeTurnModel model;
  // Runs on the turn's thread for every event, after it is recorded.
  std::function<void(const core::Json&)> on_event;
  bool channel_open = true;

 private:
  std::mutex mutex_;
  std::vector<core::Json> events_;
};

}  // namespace velmora::harness_turns::testing
