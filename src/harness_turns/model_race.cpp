#include "harness_turns/model_race.hpp"

#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {

ModelRace race_model_call(PreparedTurn& turn, agent::AgentOpenAiChatRequest request, std::uint32_t round) {
  ModelRace outcome;
  const std::string request_id = request.requestId;
  // The stop takes precedence: a turn already stopped never starts the call.
  if (turn.link.stop().stopped()) {
    outcome.watcher_text = std::string(kStoppedText);
    return outcome;
  }
  ModelCallThread call(turn.model, std::move(request));
  while (!call.done() && !outcome.watcher_text) {
    if (turn.link.idle_until({call.done_fd()})) break;
    if (turn.link.stop().stopped()) {
      outcome.watcher_text = std::string(kStoppedText);
    } else if (auto frame = turn.link.take_ready_frame(round)) {
      outcome.watcher_text = *frame ? std::string(kOutOfOrderText) : frame->error();
    }
  }
  // Only a call that had sent its request when the watcher won has a reply
  // worth reporting; one that had not is dropped.
  const bool sent = call.started();
  if (outcome.watcher_text && !call.drop() && !call.done()) turn.model.cancel(request_id);
  outcome.reply = call.take();
  if (outcome.watcher_text && !sent) outcome.reply = core::fail(std::string());
  return outcome;
}

}  // namespace velmora::harness_turns
