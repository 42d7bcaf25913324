/*
 * Runs one agent chat from request to parsed answer as a cloud wallet task. run_agent_chat
 * prepares the pictures, settles usage context and model, then hands over to wallet_route, which
 * takes the token, claims the request id, submits the task and parses what comes back. The id sits
 * in shared registries of AgentRuntimeState while the task runs, so a second chat with it is
 * refused and a cancel can reach the first. These entries are removed in a fixed order before the
 * answer is parsed. A failure of wallet_route is also emitted as an error event.
 */
#include "agent/chat_service.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/settings.hpp"
#include "agent/stream_events.hpp"
#include "agent/wallet_tasks.hpp"
#include "cloud/session_store.hpp"
#include "commands/blocking_steps.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"

namespace velmora::agent {
namespace {

constexpr std::string_view kDuplicateQueryText = "同一个 Agent 后台任务已在查询中";

// Visible: anything but Unicode white space and the zero-width characters.
bool has_visible_text(std::string_view text) {
  // Walks the text one UTF-8 character at a time, its length read from the lead byte: 0xE4 takes
  // three bytes, 0x41 one. The step is capped at the end of the text, so a character cut off there
  // cannot push the index past it.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(text[i]);
    i = std::min(text.size(), i + (lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1));
    const std::string_view scalar = text.substr(start, i - start);
    if (core::trim_unicode(scalar).empty()) continue;
    if (scalar == "\u200B" || scalar == "\u200C" || scalar == "\u200D" || scalar == "\u2060" || scalar == "\uFEFF") {
      continue;
    }
    return true;
  }
  return false;
}

// The set is ordered, so equal sets print alike: a and b give {"a", "b"}, and an empty set gives
// {}.
std::string brace_list(const std::set<std::string>& items) {
  std::string text = "{";
  bool first = true;
  for (const std::string& item : items) {
    if (!first) text += ", ";
    first = false;
    text += "\"" + item + "\"";
  }
  return text + "}";
}

void write_empty_answer_line(std::string_view request_id, std::string_view model, const AgentStreamAccumulator& answer) {
  const ChatResponseShape& shape = answer.shape;
  // The protocol is inferred from traces in the answer: a sign of the responses form wins over
  // choices, and neither gives unknown. With choicesCount 1 and no such sign the line says
  // chat_completions.
  bool responses = shape.hasOutputText || shape.outputCount > 0 || !shape.responseFields.empty();
  for (const std::string& type : shape.eventTypes) responses = responses || type.starts_with("response.");
  const std::string_view protocol = responses ? "responses" : shape.choicesCount > 0 ? "chat_completions" : "unknown";
  // toolCallCount can be a fixed 0 because wallet_route calls this only when the result holds no
  // tool calls. The content and reasoning appear as lengths, not as text.
  std::string line = "Empty successful Chat provider response: requestId=" + std::string(request_id) +
                     " model=" + std::string(model) + " provider=kestrune-wallet finishReason=" +
                     answer.finishReason.value_or("") + " contentLength=" + std::to_string(answer.content.size()) +
                     " reasoningLength=" + std::to_string(answer.reasoning.size()) + " toolCallCount=0 usagePresent=" +
                     (answer.usage ? "true" : "false") + " protocol=" + std::string(protocol) +
                     " transport=wallet_task_json choicesCount=" + std::to_string(shape.choicesCount) +
                     " outputCount=" + std::to_string(shape.outputCount) +
                     " outputContentCount=" + std::to_string(shape.outputContentCount) +
                     " hasOutputText=" + (shape.hasOutputText ? "true" : "false") +
                     " messageContentTypes=" + brace_list(shape.messageContentTypes) +
                     " outputItemTypes=" + brace_list(shape.outputItemTypes) +
                     " topLevelFields=" + brace_list(shape.topLevelFields) +
                     " responseFields=" + brace_list(shape.responseFields) + " eventTypes=" + brace_list(shape.eventTypes);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void remove_id(RequestIdSet& set, const std::string& id) {
  if (auto guard = set.lock()) (*guard)->erase(id);
}

// The stop signal a cloud chat's pauses watch, under its request id among
// the harness's: a harness chat that carries the same id entered one
// already, and the cloud chat shares it; otherwise the chat enters its own
// for as long as it runs. The cancel command and the app's exit raise either.
class ChatStopEntry {
 public:
  ChatStopEntry(AgentRuntimeState& state, std::string request_id) : state_(state), request_id_(std::move(request_id)) {
    auto signals = state_.harness_cancel_signals.lock();
    if (!signals) return;  // a broken registry: only the app's exit wakes the pauses
    // try_emplace leaves an existing entry alone, so `made` tells whether this chat owns the slot
    // and must erase it later. A new slot starts as a null pointer and is filled under the same
    // lock, so nobody else who takes the lock sees it empty.
    auto [slot, made] = (*signals)->try_emplace(request_id_);
    if (made) {
      slot->second = std::make_shared<RequestStop>();
      owned_ = true;
    }
    // An entry of another type casts to null, and signal() then returns null just as after a
    // failed lock. The shared pointer keeps the stop alive for this chat even if its slot is
    // erased meanwhile.
    stop_ = std::dynamic_pointer_cast<RequestStop>(slot->second);
  }
  ~ChatStopEntry() {
    // A slot that was found rather than made belongs to the harness chat; erasing it here would
    // leave that chat without its stop signal.
    if (!owned_) return;
    if (auto signals = state_.harness_cancel_signals.lock()) (*signals)->erase(request_id_);
  }
  ChatStopEntry(const ChatStopEntry&) = delete;
  ChatStopEntry& operator=(const ChatStopEntry&) = delete;

  const platform::StopSignal* signal() const { return stop_.get(); }

 private:
  AgentRuntimeState& state_;
  std::string request_id_;
  std::shared_ptr<RequestStop> stop_;
  bool owned_ = false;
};

// Steps from the token to the parsed answer; any failure text ends the route.
core::Result<AgentChatResult> wallet_route(const shell::AppHandle& app, const AgentOpenAiChatRequest& request,
                                           AgentRuntimeState& state) {
  const std::string model_label = request.model.value_or("server-selected");
  auto token = cloud::signed_in_access_token(app);
  VELMORA_TRY(token);
  auto clients = build_wallet_clients(app, kWalletRequestLimit, true);
  VELMORA_TRY(clients);
  // Shared handles: the registries stay valid for the whole request.
  const auto active = state.active_request_ids;
  const auto cancelled = state.cancelled_request_ids;
  {
    // The id is claimed in one step under the lock, so two chats with the same id cannot both
    // pass. The refusal returns before the clean-up below, which would otherwise drop the id of
    // the chat still running. A failed lock gives the same text.
    auto guard = active->lock();
    if (!guard || !(*guard)->insert(request.requestId).second) return core::fail(std::string(kDuplicateQueryText));
  }
  std::optional<ChatStopEntry> stop;
  stop.emplace(state, request.requestId);
  auto outcome = submit_wallet_chat_task(app, state, *clients,
                                         {.model = request.model,
                                          .toolChoice = request.toolChoice,
                                          .messages = request.messages,
                                          .tools = request.tools,
                                          .usageContext = request.usageContext,
                                          .request_id = request.requestId,
                                          .token = *token,
                                          .stop = stop->signal()});
  // A failed task leaves the journal only once it is settled; an unsettled one stays on record. A
  // success does not touch the entry here either.
  if (!outcome && outcome.error().task_settled) {
    if (auto journal = state.pending_wallet_tasks->lock()) {
      (*journal)->erase(request.requestId);
      (void)write_agent_task_journal(app, **journal);
    }
  }
  // The active id goes last, because from then on a new chat may claim the same id. Were it freed
  // earlier, that chat could share a stop signal about to be erased, or have its own fresh
  // cancellation removed by this clean-up.
  stop.reset();
  remove_id(*cancelled, request.requestId);
  remove_id(*active, request.requestId);
  if (!outcome) return core::fail(std::move(outcome.error().message));

  AgentStreamAccumulator answer;
  parse_agent_stream(*outcome, answer, app, request.requestId);
  AgentChatResult result{.requestId = request.requestId,
                         .content = answer.content,
                         .reasoning = answer.reasoning,
                         .toolCalls = {},
                         .finishReason = answer.finishReason,
                         .usage = answer.usage};
  for (const auto& [index, call] : answer.toolCalls) {
    std::string id = call.id;
    // A call that came without an id gets one built from the clock, so the result does not carry
    // an empty id.
    if (id.empty()) id = "call_" + std::to_string(core::stored_unix_nanos(app.clock()));
    result.toolCalls.push_back({std::move(id), call.name, call.arguments});
  }
  // An answer without visible text or tool calls is still a success: it is logged, then completed
  // and returned like the others.
  if (!has_visible_text(result.content) && result.toolCalls.empty()) {
    write_empty_answer_line(request.requestId, model_label, answer);
  }
  emit_agent_stream(app, timed_stream_payload(app, request.requestId, "completed"));
  return result;
}

}  // namespace

core::Result<AgentChatResult> run_agent_chat(const shell::AppHandle& app, AgentOpenAiChatRequest request,
                                             AgentRuntimeState& state) {
  auto prepared = commands::run_blocking_step(
      app, [request = std::move(request)]() mutable { return prepare_chat_request_images(std::move(request)); });
  VELMORA_TRY(prepared);
  AgentOpenAiChatRequest ready = std::move(*prepared);
  const AgentConfigFile settings = load_agent_config(app);
  // The model choice reads the usage context, so the context has to be classified first.
  ready.usageContext = classify_usage_context(ready.usageContext, ready.requestId);
  ready.model = choose_request_model(*ready.usageContext, ready.model, settings.apiModel);
  const std::string request_id = ready.requestId;
  auto result = wallet_route(app, ready, state);
  if (!result) emit_agent_stream(app, timed_stream_payload(app, request_id, "error", {{"error", result.error()}}));
  return result;
}

core::Result<AgentChatResult> run_agent_chat_for_harness(const shell::AppHandle& app, AgentOpenAiChatRequest request,
                                                         AgentRuntimeState& state, std::atomic<bool>& started) {
  started = true;
  return run_agent_chat(app, std::move(request), state);
}

}  // namespace velmora::agent
