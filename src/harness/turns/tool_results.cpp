#include "harness/turns/tool_results.hpp"

#include <algorithm>

#include "harness/turns/turn_limits.hpp"
#include "harness/turns/turn_sizes.hpp"
#include "harness/turns/turn_texts.hpp"

namespace velmora::harness::turns {
namespace {

// Stops the turn: the loop sees the flag at its next wait.
void stop_turn(ActiveTurn& turn) {
  turn.stop->raise_stop();
  turn.pending.clear();
}

}  // namespace

core::Result<void> submit_tool_result(Turns& turns, std::string_view conversation_id, std::string_view request_id,
                                      ToolResult result) {
  if (!result.observation_images.empty()) {
    // The image checks (descriptor, budgets, decoding) are not part of this
    // build; an image result is refused rather than passed on unchecked.
    return core::fail(std::string(kNotBuiltPrefix) + "观测图像回执");
  }
  return turns.with_turn(conversation_id, request_id, [&](ActiveTurn& turn) -> core::Result<void> {
    if (turn.stop->stopped()) return core::fail(std::string(kStoppedText));
    if (turn.pending.erase(std::pair(result.round, result.call_id)) == 0) {
      return core::fail(std::string(kNoPendingCallText));
    }
    const std::uint64_t left = kTurnToolOutputBudget - std::min(turn.tool_output_bytes, kTurnToolOutputBudget);
    auto size = measure_value_size(result.output, std::min(kMaxToolOutputBytes, left));
    if (!size) {
      stop_turn(turn);
      return core::fail(std::move(size.error()));
    }
    turn.tool_output_bytes += *size;
    if (!turn.inbox->push(std::move(result))) {
      stop_turn(turn);
      return core::fail(std::string(kStoppedText));
    }
    return {};
  });
}

}  // namespace velmora::harness::turns
