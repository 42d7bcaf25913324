#pragma once
// Sub-agents of a turn: once the front end grants a delegation tool, the
// worker runs it and asks, through child provider frames, for the model
// replies of its sub-agents. The turn keeps each sub-agent's conversation,
// adds the task text, makes the tool-less model call and hands the reply
// back to the worker.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/owner_thread.hpp"
#include "core/result.hpp"
#include "harness_turns/tool_checks.hpp"
#include "harness_turns/turn_loop.hpp"
#include "harness_turns/turn_frame_records.hpp"

namespace velmora::harness::turns {

inline constexpr std::uint64_t kMaxSubagentTextBytes = 32'768;
inline constexpr std::uint64_t kMaxExcerptBytes = 32'768;

struct SubAgent {
  std::string id;
  std::vector<core::Json> history;
};

// Kept across the rounds of one turn and used only from the turn's thread,
// the one that made it (run_child_round and the round's tool phase check).
struct DelegationState {
  DelegationSwitches switches;
  std::map<std::string, SubAgent> agents;  // by name
  std::uint32_t calls = 0;                 // sub-agent model calls so far
  core::OwnerThread owner;
};

bool is_valid_child_name(std::string_view name);
bool is_valid_child_id(std::string_view id);
// The turn's id, ".zandel-r-child-" and n, shortened like every derived id.
std::string child_request_id(std::string_view turn_id, std::uint32_t n);

// The user and assistant text of two message lists (older first), newest
// kept first within the excerpt budget, as chronological "role: text" lines.
std::string parent_conversation_excerpts(const std::vector<core::Json>& older, const std::vector<core::Json>& newer);

// One child provider frame of a granted delegation call: the sub-agent's
// model call, its "child_round" event and its "child_result" frame. `call`
// is the reply's call the frame names, already checked against the phase.
core::Result<void> run_child_round(PreparedTurn& turn, DelegationState& state, const ChildProviderFrame& frame,
                                   const agent::AgentToolCall& call, const agent::AgentOpenAiChatRequest& round_request,
                                   std::uint32_t round);

}  // namespace velmora::harness::turns
