/*
 * Drives whole turns inside the test process, with a scripted worker and a model made of two
 * callbacks. TurnRig::run packs the request, an event sink and the rig's folders into a TurnCall
 * and hands it to run_turn_command, which reaches the fake model through the call and cancel
 * functions set up in FakeTurnModel's constructor. Replies must be lined up before the call that
 * needs them, since a call that finds none fails at once. Both classes guard their records with a
 * mutex and release it before running a test's hook, so hooks may call back into them.
 */
#include "turn_fixture.hpp"

#include <fstream>

#include "core/json/parse.hpp"
#include "support/process_tree.hpp"

namespace velmora::harness_turns::testing {

agent::AgentChatResult text_reply(std::string request_id, std::string content, std::string finish) {
  agent::AgentChatResult reply;
  reply.requestId = std::move(request_id);
  reply.content = std::move(content);
  reply.finishReason = std::move(finish);
  return reply;
}

// The empty content and the "tool_calls" finish reason go together with the calls; a test that
// needs another finish reason changes it on the returned value.
agent::AgentChatResult tool_reply(std::string request_id, std::vector<agent::AgentToolCall> calls) {
  agent::AgentChatResult reply = text_reply(std::move(request_id), "", "tool_calls");
  reply.toolCalls = std::move(calls);
  return reply;
}

core::Json function_tool(std::string name) { return {{"type", "function"}, {"function", {{"name", name}}}}; }

core::Json turn_request(std::string request_id, std::vector<core::Json> tools, std::string usage) {
  return {{"requestId", request_id},
          {"messages", core::Json::array({{{"role", "user"}, {"content", "hi"}}})},
          {"tools", core::Json(tools)},
          {"stream", false},
          {"usageContext", usage}};
}

FakeTurnModel::FakeTurnModel() {
  model_.call = [this](agent::AgentOpenAiChatRequest request,
                       std::atomic<bool>& started) -> core::Result<agent::AgentChatResult> {
    // Set before anything else, so that a stop raised from on_call already finds the call marked
    // as begun.
    started = true;
    {
      // The lock covers only the push. on_call may cancel the turn or call requests(), and both
      // would block on this mutex if it were still held.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (on_call) on_call(request);
    std::unique_lock lock(mutex_);
    // hang_ is used up by one call, while hang_all_ stays set. The wait looks through the recorded
    // cancels first, so a cancel that arrived earlier, for example from on_call, ends it
    // immediately.
    if (std::exchange(hang_, false) || hang_all_) {
      changed_.wait(lock, [&] {
        return std::find(cancelled_.begin(), cancelled_.end(), request.requestId) != cancelled_.end();
      });
      return core::fail(std::string("Chat 请求已取消"));
    }
    // A keyed reply goes before the queue and is not removed: the same id gets it again, and the
    // queued replies stay for other calls.
    if (const auto keyed = keyed_.find(request.requestId); keyed != keyed_.end()) return keyed->second;
    if (replies_.empty()) return core::fail(std::string("no reply lined up"));
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  };
  model_.cancel = [this](const std::string& request_id) {
    std::lock_guard lock(mutex_);
    cancelled_.push_back(request_id);
    // Several calls may be waiting, each for its own id, so all of them are woken to check.
    changed_.notify_all();
  };
}

void FakeTurnModel::reply(core::Result<agent::AgentChatResult> reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

void FakeTurnModel::reply_for(std::string request_id, agent::AgentChatResult reply) {
  std::lock_guard lock(mutex_);
  keyed_[std::move(request_id)] = std::move(reply);
}

void FakeTurnModel::hang_all() {
  std::lock_guard lock(mutex_);
  hang_all_ = true;
}

void FakeTurnModel::hang_next() {
  std::lock_guard lock(mutex_);
  hang_ = true;
}

std::vector<agent::AgentOpenAiChatRequest> FakeTurnModel::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeTurnModel::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

TurnRig::TurnRig() {
  // Every test starts from an unscripted worker that still logs what it gets.
  script_worker(core::Json::array());
}

core::Result<core::Json> TurnRig::run(const core::Json& request, std::string conversation) {
  TurnCall call{"main",
                std::move(conversation),
                request,
                [this](const core::Json& event) -> core::Result<void> {
                  // A closed channel fails before the event is recorded, so events() shows only
                  // what was delivered.
                  if (!channel_open) return core::fail(std::string("closed"));
                  {
                    std::lock_guard lock(mutex_);
                    events_.push_back(event);
                  }
                  if (on_event) on_event(event);
                  return {};
                },
                std::nullopt,
                runtime.resources(),
                data.path(),
                std::nullopt,
                std::nullopt};
  // turns and data belong to the rig, so an id used in one run is still spent in the next run on
  // the same rig.
  const TurnServices services{turns, model.model(), [] { return core::Result<std::string>("unused"); },
                              [] { return core::Result<std::optional<std::filesystem::path>>(); },
                              [] { return true; }, ::velmora::test::process_tree()};
  return run_turn_command(call, services);
}

std::vector<core::Json> TurnRig::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<core::Json> TurnRig::worker_received() {
  std::vector<core::Json> frames;
  std::ifstream in(data.path() / kRunFolder / "turn-worker-received.jsonl");
  for (std::string line; std::getline(in, line);) {
    // Lines that do not parse are skipped, and a log that was never written gives an empty list.
    if (auto frame = core::parse_json(line)) frames.push_back(std::move(*frame));
  }
  return frames;
}

}  // namespace velmora::harness_turns::testing
