#pragma once
// One model call of a turn, raced against the worker and the stop, and the
// reply written as the worker and the front end receive it: the round loop
// and sub-agents make such calls, team runs write such replies.
#include <cstdint>
#include <optional>
#include <string>

#include "agent/chat_records.hpp"
#include "core/result.hpp"
#include "harness/harness_chat.hpp"
#include "harness_turns/prepared_turn.hpp"

namespace velmora::harness_turns {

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
