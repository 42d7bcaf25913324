#include "harness_turns/tool_results.hpp"

#include <algorithm>

#include "harness_turns/observation_images.hpp"
#include "harness_turns/turn_limits.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

// Stops the turn: the loop sees the flag at its next wait.
void stop_turn(ActiveTurn& turn) {
  turn.stop->raise_stop();
  turn.pending.clear();
}

}  // namespace

core::Result<void> submit_tool_result(Turns& turns, std::string_view conversation_id, std::string_view request_id,
                                      ToolResult result) {
  // Match, consume, check and charge in one short hold of the lock; the
  // costly decoding of images comes after it.
  auto charged = turns.with_turn(conversation_id, request_id, [&](ActiveTurn& turn) -> core::Result<void> {
    if (turn.stop->stopped()) return fail_text(kStoppedText);
    const auto pending = turn.pending.extract(std::pair(result.round, result.call_id));
    if (!pending) return fail_text(kNoPendingCallText);
    if (!result.observation_images.empty() &&
        !charge_observation_images(turn, pending.mapped(), result.output, result.is_error,
                                   result.observation_images)) {
      stop_turn(turn);
      return fail_text(kImageReceiptText);
    }
    const std::uint64_t left = kTurnToolOutputBudget - std::min(turn.tool_output_bytes, kTurnToolOutputBudget);
    auto size = measure_value_size(result.output, std::min(kMaxToolOutputBytes, left));
    if (!size) {
      stop_turn(turn);
      return core::fail(std::move(size.error()));
    }
    turn.tool_output_bytes += *size;
    return {};
  });
  if (!charged) return charged;
  for (const auto& image : result.observation_images) {
    if (!is_valid_observation_image(image)) {
      (void)turns.cancel(conversation_id, request_id);
      return fail_text(kImageDataText);
    }
  }
  // The turn may have stopped while the images were decoded.
  return turns.with_turn(conversation_id, request_id, [&](ActiveTurn& turn) -> core::Result<void> {
    if (turn.stop->stopped()) return fail_text(kStoppedText);
    if (!turn.inbox->push(std::move(result))) {
      stop_turn(turn);
      return fail_text(kStoppedText);
    }
    return {};
  });
}

}  // namespace velmora::harness_turns
