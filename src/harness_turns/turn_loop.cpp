/*
 * Drives a turn from its start frame to its final answer, one model call per round. In each round
 * the worker announces itself with a provider frame, the model is called with the original request
 * plus what the turn has added, and the checked reply goes to the front end as an event and then
 * to the worker. Tool calls lead to a tool phase whose messages feed the next round; a plain
 * answer or a finished task ends the loop. The worker must follow this order exactly, and a frame
 * out of place fails the turn. Messages gathered on the way live in turn_messages, while the
 * request itself is never changed.
 */
#include "harness_turns/turn_loop.hpp"

#include <limits>

#include "harness_turns/delegation.hpp"
#include "harness_turns/request_ids.hpp"
#include "harness_turns/tool_activation.hpp"
#include "harness_turns/tool_checks.hpp"
#include "harness_turns/tool_phase.hpp"
#include "harness_turns/turn_sizes.hpp"
#include "harness_turns/turn_texts.hpp"
#include "harness_turns/turn_frame_records.hpp"

namespace velmora::harness::turns {
namespace {

core::Result<void> next_round(std::uint32_t& round) {
  // Refuses to wrap to 0, which would make round numbers, and the request ids built from them,
  // repeat.
  if (round == std::numeric_limits<std::uint32_t>::max()) return core::fail(std::string(kOutOfOrderText));
  ++round;
  return {};
}

// Confirms that the worker's context is the original history, complete and in order. With a
// history of 3, [0,1,2] passes, while [0,1] and [0,2,1] are refused.
core::Result<void> await_provider_frame(PreparedTurn& turn, std::uint32_t round, std::size_t history) {
  auto frame = turn.link.next_frame(round, turn.limits.provider_frame);
  VELMORA_TRY(frame);
  const auto* provider = std::get_if<ProviderFrame>(&*frame);
  if (!provider || provider->context_slots.size() != history) return core::fail(std::string(kOutOfOrderText));
  for (std::size_t i = 0; i < history; ++i) {
    if (provider->context_slots[i] != i) return core::fail(std::string(kOutOfOrderText));
  }
  return {};
}

core::Result<void> await_done_frame(PreparedTurn& turn, std::uint32_t round) {
  const auto limit = turn.admission.review ? turn.limits.review_done_frame : turn.limits.done_frame;
  auto frame = turn.link.next_frame(round, limit);
  VELMORA_TRY(frame);
  if (!std::holds_alternative<DoneFrame>(*frame)) return core::fail(std::string(kOutOfOrderText));
  return {};
}

core::Result<void> send_event(PreparedTurn& turn, const core::Json& event) {
  // A false return means the event could not be delivered, and the turn ends there instead of
  // running on unseen.
  if (!turn.send_event(event)) return core::fail(std::string(kWindowClosedText));
  return {};
}

// The round's steering messages, taken from the registry (empty when none).
core::Result<std::vector<SteeringMessage>> take_steering(PreparedTurn& turn) {
  std::vector<SteeringMessage> taken;
  auto took = turn.admission.turns().with_turn(turn.admission.conversation_id(), turn.admission.request_id(),
                                               [&](ActiveTurn& active) -> core::Result<void> {
                                                 if (active.stop->stopped()) {
                                                   return core::fail(std::string(kStoppedText));
                                                 }
                                                 // The exchange leaves an empty queue behind, so a
                                                 // message is taken by one round only. The stop check
                                                 // above comes first, so a stopped turn keeps its
                                                 // queue untouched.
                                                 taken = std::exchange(active.steering, {});
                                                 return {};
                                               });
  VELMORA_TRY(took);
  return taken;
}

}  // namespace

// Runs the model call on its own thread while this one watches the worker and the stop.
// watcher_text is set when the watcher ended the race. A reply may still come with it, and the
// caller then shows that reply before failing.
ModelRace race_model_call(PreparedTurn& turn, agent::AgentOpenAiChatRequest request, std::uint32_t round) {
  ModelRace outcome;
  // Copied now because the request is moved into the call thread, and cancel needs the id later.
  const std::string request_id = request.requestId;
  // The stop takes precedence: a turn already stopped never starts the call.
  if (turn.link.stop().stopped()) {
    outcome.watcher_text = std::string(kStoppedText);
    return outcome;
  }
  ModelCallThread call(turn.model, std::move(request));
  while (!call.done() && !outcome.watcher_text) {
    // True means the call's descriptor became readable, so the race is over. False means a stop or
    // worker activity, which the next lines sort out; an incomplete line changes nothing and the
    // loop waits again.
    if (turn.link.idle_until({call.done_fd()})) break;
    if (turn.link.stop().stopped()) {
      outcome.watcher_text = std::string(kStoppedText);
    } else if (auto frame = turn.link.take_ready_frame(round)) {
      // The worker should be silent while the model answers, so even a well-formed frame is out of
      // order here. A frame that failed its checks brings its own text.
      outcome.watcher_text = *frame ? std::string(kOutOfOrderText) : frame->error();
    }
  }
  // Only a call that had sent its request when the watcher won has a reply
  // worth reporting; one that had not is dropped.
  const bool sent = call.started();
  // Cancelling is left for a call that could not be dropped and is still running.
  if (outcome.watcher_text && !call.drop() && !call.done()) turn.model.cancel(request_id);
  outcome.reply = call.take();
  // The empty error text is never shown, since watcher_text is set in this case and the caller
  // prefers it.
  if (outcome.watcher_text && !sent) outcome.reply = core::fail(std::string());
  return outcome;
}

core::Result<core::Json> run_zandel_turn(PreparedTurn& turn) {
  const auto& request = turn.request;
  const std::string& turn_id = turn.admission.request_id();
  const bool cap_tools = !search_tools_exempt(request);
  // The size, the tool definitions and the stop are all checked before the start frame, so a
  // refused request sends the worker nothing.
  if (auto checked = check_chat_request_size(request, cap_tools); !checked) return core::fail(checked.error());
  auto declared = validate_tool_definitions(request.tools, request.usageContext);
  VELMORA_TRY(declared);
  const bool has_assess = declared->contains("rhino_assess_reference_view");
  auto marked = turn.admission.turns().with_turn(turn.admission.conversation_id(), turn_id,
                                                 [&](ActiveTurn& active) -> core::Result<void> {
                                                   if (active.stop->stopped()) {
                                                     return core::fail(std::string(kStoppedText));
                                                   }
                                                   active.assessment = has_assess;
                                                   return {};
                                                 });
  VELMORA_TRY(marked);
  // Kept outside the loop so that check_tool_calls can judge a round's calls against those of
  // earlier rounds.
  std::set<std::string> seen_calls;
  DelegationState delegation{delegation_switches(*declared, request.usageContext), {}, 0, {}};
  const DelegationSwitches& switches = delegation.switches;

  WorkerStartFrame start{.request_id = turn_id,
                         .session_id = turn.admission.conversation_id(),
                         .model = request.model ? core::Json(*request.model) : core::Json(),
                         .messages = core::Json(request.messages),
                         .tools = core::Json(request.tools),
                         .review = turn.admission.review};
  if (switches.delegation) start.delegation = DelegationOffer{.team = switches.team};
  VELMORA_TRY(turn.link.send(worker_frame_json(start)));

  // Stays the original message count for the whole turn. It marks where the added messages begin,
  // and it is the slot count each provider frame must report.
  const std::size_t history = request.messages.size();
  // A chat turn that declares search_tools offers its core tools until a
  // search finds more; the worker still received every tool at the start.
  const std::vector<core::Json> deferred = cap_tools ? std::vector<core::Json>() : request.tools;
  // When every tool is offered from the start, deferred is empty and the list stays as it is.
  // Otherwise deferred keeps the full list for select_active_tools to draw from.
  std::vector<core::Json> active = cap_tools ? request.tools : core_tools_of(request.tools);
  std::vector<core::Json> turn_messages;
  std::vector<std::size_t> kept_observations;
  std::uint32_t round = 0;
  while (true) {
    VELMORA_TRY(next_round(round));
    VELMORA_TRY(await_provider_frame(turn, round, history));
    // A fresh copy each round. Folding shortens old tool results in this copy alone, so
    // turn_messages keeps the full text.
    agent::AgentOpenAiChatRequest round_request = request;
    round_request.requestId = round_request_id(turn_id, round);
    round_request.tools = active;
    round_request.messages.insert(round_request.messages.end(), turn_messages.begin(), turn_messages.end());
    fold_earlier_tool_results(round_request.messages, history);
    if (auto checked = check_chat_request_size(round_request, true); !checked) return core::fail(checked.error());

    std::vector<std::string> steering_ids;
    // Other contexts never take steering, so their rounds go out without it.
    if (request.usageContext == "chat") {
      auto steering = take_steering(turn);
      VELMORA_TRY(steering);
      if (!steering->empty()) {
        std::vector<core::Json> added;
        for (auto& message : *steering) {
          added.push_back({{"role", "user"}, {"content", message.content}});
          steering_ids.push_back(message.id);
        }
        round_request.messages.insert(round_request.messages.end(), added.begin(), added.end());
        fold_earlier_tool_results(round_request.messages, history);
        // Steering that makes the request too large ends the turn; it is not dropped silently.
        if (!check_chat_request_size(round_request, true)) return fail_text(kSteeringOverflowText);
        // Also kept for later rounds, because each round's request is rebuilt from turn_messages.
        turn_messages.insert(turn_messages.end(), added.begin(), added.end());
      }
    }
    // Checks the tools offered in this round, which can be fewer than the declared ones. The names
    // it returns are what the reply's calls are judged by.
    auto round_names = validate_tool_definitions(round_request.tools, round_request.usageContext);
    VELMORA_TRY(round_names);

    if (!steering_ids.empty()) {
      const SteeringEvent event{.request_id = turn_id, .round = round, .ids = steering_ids};
      VELMORA_TRY(send_event(turn, worker_frame_json(event)));
    }
    const std::string round_id = round_request.requestId;
    ModelRace call = race_model_call(turn, round_request, round);
    // Without a reply, the watcher's reason goes before the call's own error.
    if (!call.reply) return core::fail(call.watcher_text ? *call.watcher_text : call.reply.error());
    const agent::AgentChatResult& reply = *call.reply;
    // A reply that names another request must not be taken as this round's answer.
    if (reply.requestId != round_id) return fail_text(kOtherReceiptText);
    if (!measure_turn_reply(reply)) {
      return fail_text("Zandel 第 " + std::to_string(round) + " 轮（" + round_id + "）已结算，但回执过大，未确认或重试");
    }
    bool continue_with_steering = false;
    std::optional<std::string> settle_failure;
    // A reply with tool calls needs no settling, as another round follows and takes the waiting
    // steering then. A failure to settle is held back until the reply has been shown and its
    // finish reason checked.
    if (!call.watcher_text && reply.toolCalls.empty()) {
      auto waiting = turn.admission.turns().settle_steering(turn.admission.conversation_id(), turn_id);
      if (!waiting) {
        settle_failure = waiting.error();
      } else {
        continue_with_steering = *waiting;
      }
    }
    // The reply as the "round" event and as the worker's "result".
    const auto reply_frame = [&](std::string type) {
      return worker_frame_json(RoundReplyFrame{
          .type = std::move(type),
          .request_id = turn_id,
          .round = round,
          .result = write_provider_reply_json(reply),
          .continue_with_steering = continue_with_steering ? std::optional(true) : std::nullopt});
    };
    // Sent before the watcher's failure is returned, so a reply that completed just as the turn
    // was stopped still reaches the front end.
    VELMORA_TRY(send_event(turn, reply_frame("round")));
    if (call.watcher_text) return core::fail(std::move(*call.watcher_text));

    const std::string finish = reply.finishReason.value_or("");
    // A missing finish reason counts as normal. "tool_calls" does not, so that reason with an
    // empty call list fails below as an early end, while "stop" with calls present is accepted.
    const bool normal = !reply.finishReason || finish == "stop" || finish == "completed";
    // Refused even when calls are present, because a cut-off reply may hold incomplete arguments.
    if (finish == "length" || finish == "max_tokens" || finish == "max_output_tokens") {
      return fail_text("模型达到了单轮输出长度上限，回复不完整，本批工具没有执行。");
    }
    if (finish == "content_filter") return fail_text("模型服务过滤了这次回复，本批工具没有执行。");
    if (!reply.toolCalls.empty()) {
      if (!normal && finish != "tool_calls") return fail_text("模型工具调用未正常完成");
      VELMORA_TRY(check_tool_calls(reply.toolCalls, *round_names, seen_calls));
    } else if (!normal) {
      return fail_text("模型提前结束，没有提交完整的工具调用或最终答复。");
    } else if (is_blank_text(reply.content)) {
      return fail_text("模型结束了本轮生成，没有提交可显示的答复或工具调用。");
    }
    if (settle_failure) return core::fail(std::move(*settle_failure));

    // The worker gets the reply after all the checks above, so it never acts on calls that were
    // refused.
    VELMORA_TRY(turn.link.send(reply_frame("result")));

    if (continue_with_steering) {
      // The answer is stored as the assistant's message, and the next round adds the waiting
      // steering after it, which keeps the conversation in order. No done frame is awaited here;
      // the worker's next frame must be the provider frame of the following round.
      turn_messages.push_back({{"role", "assistant"}, {"content", reply.content}});
      continue;
    }
    if (reply.toolCalls.empty()) {
      VELMORA_TRY(await_done_frame(turn, round));
      return write_provider_reply_json(reply);
    }
    auto phase = run_round_tool_calls(turn, round, reply, delegation, round_request);
    VELMORA_TRY(phase);
    if (auto* finished = std::get_if<PhaseFinished>(&*phase)) {
      // The summary takes the place of a model reply in one more worker round. If the task
      // finished in round 4, the provider, local_final and done frames carry 5, while the
      // local_done event and the returned request id still belong to round 4.
      std::uint32_t next = round;
      VELMORA_TRY(next_round(next));
      VELMORA_TRY(await_provider_frame(turn, next, history));
      const LocalSummaryFrame final_frame{.request_id = turn_id, .round = next, .summary = finished->summary};
      VELMORA_TRY(turn.link.send(worker_frame_json(final_frame)));
      VELMORA_TRY(await_done_frame(turn, next));
      const LocalSummaryFrame local_done{
          .type = "local_done", .request_id = turn_id, .round = round, .summary = finished->summary};
      VELMORA_TRY(send_event(turn, worker_frame_json(local_done)));
      return core::Json{{"completionSource", "product"},
                        {"requestId", round_id},
                        {"content", finished->summary},
                        {"toolCalls", core::Json::array()}};
    }
    auto& next = std::get<PhaseContinue>(*phase);
    // Runs after the tool phase because the tools for the next round are chosen with its messages
    // at hand.
    if (!deferred.empty()) select_active_tools(deferred, reply.toolCalls, next.messages, active);
    turn_messages.insert(turn_messages.end(), next.messages.begin(), next.messages.end());
    if (next.observation && has_assess) {
      // Remembers the position of the message just appended. Positions stay valid because
      // turn_messages only grows.
      kept_observations.push_back(turn_messages.size() - 1);
      // At most two captures stay in full. With positions 2, 5 and 9, message 2 gets the short
      // text and 5 and 9 remain, which keeps old images from filling every later request.
      if (kept_observations.size() == 3) {
        turn_messages[kept_observations.front()]["content"] =
            "Earlier Rhino viewport captured. See its tool receipt and subsequent assessment.";
        kept_observations.erase(kept_observations.begin());
      }
    }
  }
}

}  // namespace velmora::harness::turns
