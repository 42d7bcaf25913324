#pragma once
// The body of one agent turn: the worker asks for model rounds, the turn
// answers each through the model, checks the reply before the worker or the
// front end sees it, reports it, relays its tool calls and ends with the
// final answer or the finish_task summary. A failure ends the turn.
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness_turns/prepared_turn.hpp"

namespace velmora::harness_turns {

// The reply object of the final answer, the finish_task result, or the text
// that ended the turn.
core::Result<core::Json> run_zandel_turn(PreparedTurn& turn);

}  // namespace velmora::harness_turns
