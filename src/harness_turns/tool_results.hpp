#pragma once
// A front-end tool result on its way into the running turn: matched to its
// relayed call, its observation images checked against the call and the
// turn's image budgets and then decoded, its output measured against the
// turn's output budget, delivered through the turn's inbox. Decodes images:
// callers run it off the event loop.
#include <string_view>

#include "core/result.hpp"
#include "harness_turns/turn_registry.hpp"

namespace velmora::harness_turns {

core::Result<void> submit_tool_result(Turns& turns, std::string_view conversation_id, std::string_view request_id,
                                      ToolResult result);

}  // namespace velmora::harness_turns
