#pragma once
// What a turn knows about tools by name, and the checks every declared tool
// and every tool call of a model reply pass before the worker sees them.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness_turns {

inline constexpr std::uint64_t kMaxToolArgumentBytes = 524'288;
inline constexpr std::uint64_t kMaxSummaryBytes = 32'768;

// Empty, or only white space and the zero-width characters.
bool is_blank_text(std::string_view text);
// Empty, or only Unicode white space (the zero-width characters count as text).
bool is_white_space_text(std::string_view text);
bool is_core_tool(std::string_view name);

// The name a tool definition declares ({"function": {"name": "..."}}), or
// nothing when it declares none as text.
std::optional<std::string> declared_tool_name(const core::Json& tool);
// A chat turn that declares search_tools: its tools are offered behind the
// search, so their count is not capped.
bool search_tools_exempt(const agent::AgentOpenAiChatRequest& request);

// The declared names (in a set), or the refusal.
core::Result<std::set<std::string>> validate_tool_definitions(const std::vector<core::Json>& tools,
                                                              const std::optional<std::string>& usage_context);

struct DelegationSwitches {
  bool delegation = false;
  bool team = false;
};
DelegationSwitches delegation_switches(const std::set<std::string>& names,
                                       const std::optional<std::string>& usage_context);
bool is_delegation_tool(const DelegationSwitches& switches, std::string_view name);

// The error output of a call the front end granted for local execution
// that this turn does not run locally (a team tool without any delegation
// tool, or a tool the worker has no local form of): the grant is no result.
std::string ungranted_call_text(std::string_view name);

// The summary of a valid finish_task argument text, or nothing.
std::optional<std::string> finish_summary(std::string_view arguments);

// All calls of one reply, in order; `seen` keeps the ids of the whole turn.
core::Result<void> check_tool_calls(const std::vector<agent::AgentToolCall>& calls,
                                    const std::set<std::string>& declared, std::set<std::string>& seen);

}  // namespace velmora::harness_turns
