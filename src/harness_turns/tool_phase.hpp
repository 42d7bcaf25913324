#pragma once
// The second half of a round: every tool call of the reply is relayed to the
// front end (or, once granted, run by the worker itself) until each has a
// result; then the messages of the next round are built.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness_turns/delegation.hpp"
#include "harness_turns/prepared_turn.hpp"
#include "harness_turns/tool_checks.hpp"

namespace velmora::harness_turns {

struct PhaseContinue {
  std::vector<core::Json> messages;
  bool observation = false;
};
struct PhaseFinished {
  std::string summary;
};
using PhaseOutcome = std::variant<PhaseContinue, PhaseFinished>;

// `round_request` is the request the reply answers; sub-agents started in
// the phase are derived from it.
core::Result<PhaseOutcome> run_round_tool_calls(PreparedTurn& turn, std::uint32_t round,
                                                const agent::AgentChatResult& reply, DelegationState& delegation,
                                                const agent::AgentOpenAiChatRequest& round_request);

// The descriptor a relayed call's result is checked against.
PendingCall pending_call_for(std::string_view name, std::string_view arguments);

}  // namespace velmora::harness_turns
