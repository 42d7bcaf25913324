/*
 * Connects the front end's turn commands to the turn code. The turn command gathers the window,
 * folders, environment variables and services into a TurnCall and TurnServices and stays in
 * run_turn_command until the turn ends. Cancel, steer and tool result reach that running turn
 * through the shared registry, found by conversation and request id, while reading changes goes to
 * the records on disk and needs no running turn.
 */
#include "harness_turns/turn_commands.hpp"

#include <memory>

#include "agent/agent_runtime_state.hpp"
#include "agent/cancellation.hpp"
#include "agent/chat_service.hpp"
#include "commands/bind.hpp"
#include "conversations/conversation_id.hpp"
#include "harness/dispatch_services.hpp"
#include "harness/wallet_account_key.hpp"
#include "conversations/project_bindings.hpp"
#include "harness_turns/steering.hpp"
#include "harness_turns/tool_results.hpp"
#include "harness_turns/turn_changes.hpp"
#include "harness_turns/turn_command.hpp"
#include "harness_turns/turn_texts.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"
#include "shell/channels.hpp"
#include "shell/window.hpp"
#include "platform/process_tree.hpp"

namespace velmora::harness_turns {
namespace {

using commands::bind;
using commands::CommandId;
using commands::Managed;
using AgentState = Managed<agent::AgentRuntimeState>;

// Every model call of the turn goes through the agent runtime, after the
// signed-in wallet account is checked against the one the turn started for.
TurnModel agent_turn_model(const shell::AppHandle& app, agent::AgentRuntimeState& agent,
                           std::optional<std::string> expected) {
  // Both callbacks hold the application handle by value but the agent state by reference, so that
  // state must outlive the model.
  TurnModel model;
  model.call = [app, &agent, expected](agent::AgentOpenAiChatRequest request,
                                       std::atomic<bool>& started) -> core::Result<agent::AgentChatResult> {
    if (expected) {
      // The account is looked up anew for each model call. If the user switches wallets between
      // the second and third call of a turn, the third fails with the switched text and no request
      // is sent for it.
      auto account = harness::resolve_wallet_account_key(app);
      VELMORA_TRY(account);
      if (*account != *expected) return core::fail(std::string(kWalletSwitchedText));
    }
    return agent::run_agent_chat_for_harness(app, std::move(request), agent, started);
  };
  // The result is dropped: cancel has no way to report a failure to its caller.
  model.cancel = [app, &agent](const std::string& request_id) {
    (void)agent::cancel_agent_request(app, agent, request_id);
  };
  return model;
}

// Makes the window's destruction cancel every turn in the registry, and tells whether the window
// still exists. The claim lets one caller install the handler; later turns find it taken and only
// check the window.
bool watch_invoking_window(const shell::Window& window, const std::shared_ptr<Turns>& turns) {
  // A poisoned registry refuses the claim; the turn then stops as if the
  // window had gone.
  auto claimed = turns->claim_window_hook();
  if (!claimed) return false;
  if (*claimed) {
    // The handler holds the registry weakly, so a window that lives on does not keep it alive, and
    // an event after its end does nothing.
    std::weak_ptr<Turns> weak = turns;
    (void)window.on_window_event([weak](const shell::WindowEvent& event) {
      if (event.kind != shell::WindowEventKind::Destroyed) return;
      if (auto alive = weak.lock()) alive->cancel_all();
    });
  }
  // Asked after the handler is installed. A window destroyed before that would never send the
  // event, and this check catches it; one destroyed later is caught by the handler.
  return window.state().has_value();
}

core::Result<core::Json> turn(const shell::AppHandle& app, const shell::Window& window,
                              Managed<TurnsState> state, AgentState agent, const std::string& conversation_id,
                              const core::Json& request, const shell::Channel& events,
                              const std::optional<std::string>& expected_wallet_account) {
  const auto environment = app.services().environment();
  // Filled by position, so the order must follow the fields of TurnCall. ProgramFiles and
  // SystemRoot are both optional strings, and swapping them would still compile.
  TurnCall call{window.label(),
                conversation_id,
                request,
                [events](const core::Json& event) { return events.send(event); },
                expected_wallet_account,
                app.options().resource_dir,
                shell::resolve_app_data_dir(app),
                environment("ProgramFiles"),
                environment("SystemRoot")};
  const TurnModel model = agent_turn_model(app, *agent, expected_wallet_account);
  // This copy of the shared pointer keeps the registry alive for the whole turn, since
  // TurnServices holds only a reference to it.
  const auto turns = state->turns;
  // The callbacks refer to this function's locals and parameters. That holds because
  // run_turn_command uses them before it returns; services must not be kept beyond this call.
  const TurnServices services{
      *turns, model, [&app] { return harness::resolve_wallet_account_key(app); },
      [&]() -> core::Result<std::optional<std::filesystem::path>> {
        return conversations::find_conversation_project(window.label(), shell::resolve_app_data_dir(app),
                                                        app.process_tree().kept(), agent->harness_binding_lock,
                                                        conversation_id);
      },
      [&] { return watch_invoking_window(window, turns); }, app.process_tree()};
  return run_turn_command(call, services);
}

core::Result<void> cancel(const shell::Window& window, Managed<TurnsState> state, const std::string& conversation_id,
                          const std::string& request_id) {
  // The id is checked against the calling window's label before the registry is touched, as in the
  // other commands here.
  if (auto valid = conversations::validate_conversation_id(window.label(), conversation_id); !valid) return valid;
  return state->turns->cancel(conversation_id, request_id);
}

core::Result<void> steer(const shell::Window& window, Managed<TurnsState> state, const std::string& conversation_id,
                         const std::string& request_id, const std::string& message_id, const std::string& text,
                         const std::optional<std::vector<core::Json>>& parts) {
  if (auto valid = conversations::validate_conversation_id(window.label(), conversation_id); !valid) return valid;
  // The message is read in full before it is queued, so a malformed one is refused here and never
  // reaches the turn's queue.
  auto message = read_steering_message(message_id, text, parts);
  VELMORA_TRY(message);
  return state->turns->queue_steering(conversation_id, request_id, std::move(*message));
}

core::Result<void> tool_result(const shell::Window& window, Managed<TurnsState> state,
                               const std::string& conversation_id, const std::string& request_id,
                               std::uint32_t round, const std::string& call_id, const core::Json& output,
                               bool is_error, const std::optional<std::vector<std::string>>& images) {
  if (auto valid = conversations::validate_conversation_id(window.label(), conversation_id); !valid) return valid;
  // Missing images and an empty list mean the same from here on: both become an empty vector.
  ToolResult result{round, call_id, output, is_error, images.value_or(std::vector<std::string>{})};
  return submit_tool_result(*state->turns, conversation_id, request_id, std::move(result));
}

// Reads the summary without an index, or one numbered record with it: index 3 reads "3.json". The
// one-byte index reaches 0 to 255. A record that does not exist gives JSON null rather than an
// error. The folder is worked out from the ids alone, so the records of a finished turn can still
// be read.
core::Result<core::Json> changes(const shell::AppHandle& app, const shell::Window& window,
                                 const std::string& conversation_id, const std::string& request_id,
                                 std::optional<std::uint8_t> index) {
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  auto folder = turn_review_location(shell::resolve_app_data_dir(app), conversation_id, request_id);
  VELMORA_TRY(folder);
  return read_turn_change(*folder, index, app.process_tree().kept());
}

}  // namespace

core::Result<void> bind_turn_commands(commands::CommandRegistry& registry) {
  // The whole list is built before the loop starts, so every command is bound even when an earlier
  // one fails; the loop then returns the first failure in list order.
  for (const core::Result<void>& bound : {
           // The names stand for the handler's parameters after the application, window and state
           // ones, in the same order. A parameter added to a handler needs its name at the same
           // place here.
           commands::bind_blocking<CommandId::desktop_zandel_turn>(registry, turn, "conversationId", "request",
                                                                   "events", "expectedWalletAccount"),
           bind<CommandId::desktop_zandel_cancel>(registry, cancel, "conversationId", "requestId"),
           bind<CommandId::desktop_zandel_steer>(registry, steer, "conversationId", "requestId", "messageId", "text",
                                                 "parts"),
           commands::bind_blocking<CommandId::desktop_zandel_tool_result>(
               registry, tool_result, "conversationId", "requestId", "round", "callId", "output", "isError",
               "observationImages"),
           commands::bind_blocking<CommandId::desktop_turn_changes>(registry, changes, "conversationId", "requestId",
                                                                    "index"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::harness_turns
