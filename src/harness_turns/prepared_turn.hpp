#pragma once
// What one agent turn runs with: its first request, its place in the
// registry, the worker link, the front end's event sink, the model and the
// time limits. The round loop, the tool phase, sub-agents and team runs all
// take it, so it sits below each of them.
#include <functional>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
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

}  // namespace velmora::harness_turns
