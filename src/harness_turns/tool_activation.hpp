#pragma once
// Keeping a turn's model requests small: in a chat turn that declares
// search_tools every other non-core tool waits until a search_tools result
// names it (at most 100 tools are offered at once), and a request past 200
// messages has its oldest tool-call groups folded into one tool result.
#include <string>
#include <vector>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"

namespace velmora::harness_turns {

inline constexpr std::size_t kMaxActiveTools = 100;
inline constexpr std::size_t kFoldAboveMessages = 200;

// The declared core tools, in declaration order: what a deferred turn
// offers before any search.
std::vector<core::Json> core_tools_of(const std::vector<core::Json>& tools);

// After a tool-call phase: the tools the reply's search_tools calls found
// (in the messages the phase added) come first, then the tools found
// before; every deferred core tool always stays. Unchanged when nothing was
// found; anything unusable in a result is skipped.
void select_active_tools(const std::vector<core::Json>& deferred, const std::vector<agent::AgentToolCall>& calls,
                         const std::vector<core::Json>& added, std::vector<core::Json>& active);

// Replaces the oldest complete tool-call groups from `start` on by one call
// and one tool message holding their results, until the list is back to 200
// messages or no groups are left; a list of at most 200 is left alone.
void fold_earlier_tool_results(std::vector<core::Json>& messages, std::size_t start);

}  // namespace velmora::harness_turns
