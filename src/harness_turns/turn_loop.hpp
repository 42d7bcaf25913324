#pragma once
// The body of one agent turn: the worker asks for model rounds, the turn
// answers each through the model, checks the reply before the worker or the
// front end sees it, reports it, relays its tool calls and ends with the
// final answer or the finish_task summary. A failure ends the turn.
#include <functional>
#include <optional>
#include <string>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/harness_chat.hpp"
#include "harness_turns/turn_frames.hpp"
#include "harness_turns/turn_limits.hpp"
#include "harness_turns/turn_model.hpp"
#include "harness_turns/turn_registry.hpp"

namespace velmora::harness_turns {

// Delivers one event to the front end; fails once the channel is closed.
using EventSink = std::function<core::Result<void>(const core::Json& event)>;

struct PreparedTurn {
  agent::AgentOpenAiChatRequest request;
  TurnAdmission& admission;
  TurnWorkerLink& link;
  EventSink send_event;
  const TurnModel& model;
  TurnLimits limits;
};

// The reply object of the final answer, the finish_task result, or the text
// that ended the turn.
core::Result<core::Json> run_zandel_turn(PreparedTurn& turn);

// A model call raced against the worker and the stop: the call's outcome,
// and the text that ends the turn when the watcher won (a worker frame that
// arrives meanwhile is out of order). A call still running when the watcher
// wins is cancelled and awaited, so no call outlives its caller.
struct ModelRace {
  core::Result<agent::AgentChatResult> reply = core::fail(std::string());
  std::optional<std::string> watcher_text;
};
ModelRace race_model_call(PreparedTurn& turn, agent::AgentOpenAiChatRequest request, std::uint32_t round);

// The model reply as the worker and the front end receive it: the harness
// chat's one writer.
using harness::write_provider_reply_json;

}  // namespace velmora::harness_turns
