/*
 * Connects the agent's functions to the command registry. The JSON tables describe the records
 * that arrive as command arguments, and the small adapters turn bound arguments into the
 * parameters the agent functions take, mostly by dereferencing the managed AgentRuntimeState.
 * bind_agent_commands then registers adapters and directly usable functions under their command
 * ids. The work itself stays in the called functions, whose results and failures pass through
 * unchanged.
 */
#include "agent/commands.hpp"

#include "agent/chat_record_tables.hpp"
#include "agent/chat_service.hpp"
#include "agent/cloud_queries.hpp"
#include "agent/local_vision_model.hpp"
#include "agent/reference_images.hpp"
#include "agent/settings.hpp"
#include "agent/vision_image.hpp"
#include "agent/wallet_tasks.hpp"
#include "commands/bind.hpp"
#include "commands/path_arg.hpp"

// These four names are the JSON members of the `input` argument of agent_save_settings, so
// renaming one here changes what the front end has to send.
template <>
struct velmora::core::JsonRecord<velmora::agent::AgentSettingsInput> {
  using R = velmora::agent::AgentSettingsInput;
  static constexpr std::string_view name = "AgentSettingsInput";
  static constexpr auto fields = std::tuple{core::field("apiModel", &R::apiModel),
                                            core::field("systemPrompt", &R::systemPrompt),
                                            core::field("approvalMode", &R::approvalMode),
                                            core::field("retainHistory", &R::retainHistory)};
};

// The two lists are marked default_if_missing, so a request without userTags or userNotes reads as
// one with empty lists. itemId and imageSource carry no such mark and have to be present.
template <>
struct velmora::core::JsonRecord<velmora::agent::AgentInspirationAnalysisRequest> {
  using R = velmora::agent::AgentInspirationAnalysisRequest;
  static constexpr std::string_view name = "AgentInspirationAnalysisRequest";
  static constexpr auto fields = std::tuple{core::field("itemId", &R::itemId), core::field("imageSource", &R::imageSource),
                                            core::field("userTags", &R::userTags, core::default_if_missing),
                                            core::field("userNotes", &R::userNotes, core::default_if_missing),
                                            core::field("existingProfile", &R::existingProfile)};
};

// collect_chat_reference_images is bound without an adapter, so the JSON form of this record has
// to come from a table visible in this file.
template <>
struct velmora::core::JsonRecord<velmora::agent::ChatReferenceImage> {
  using R = velmora::agent::ChatReferenceImage;
  static constexpr std::string_view name = "ChatReferenceImage";
  static constexpr auto fields = std::tuple{core::field("title", &R::title), core::field("imageUrl", &R::imageUrl),
                                            core::field("pageUrl", &R::pageUrl), core::field("path", &R::path)};
};

namespace velmora::agent {
namespace {

using commands::Managed;

// `source` is a local path, a file address or a data address.
core::Result<core::Json> prepare_vision_image_command(const shell::AppHandle& app, const commands::PathArg& source,
                                                      std::optional<bool> svg) {
  // PathArg is unwrapped to its text here because the called function takes the source as a
  // string. An absent `svg` is passed on as absent, not as false.
  return prepare_chat_vision_image(app, source.str(), svg);
}

core::Result<AgentChatResult> agent_openai_chat(const shell::AppHandle& app, Managed<AgentRuntimeState> state,
                                                const AgentOpenAiChatRequest& request) {
  // run_agent_chat takes the request by value and moves from it, so this call hands over a copy
  // and the bound argument stays untouched. The call blocks until the chat has ended.
  return run_agent_chat(app, request, *state);
}

core::Result<void> agent_cancel_openai(const shell::AppHandle& app, Managed<AgentRuntimeState> state,
                                       const std::string& request_id) {
  // Works on the same AgentRuntimeState as agent_openai_chat, which is how a cancel finds a chat
  // that runs in another call.
  return cancel_agent_request(app, *state, request_id);
}

core::Result<void> agent_ack_wallet_task(const shell::AppHandle& app, Managed<AgentRuntimeState> state,
                                         const std::string& request_id) {
  return acknowledge_wallet_task(app, *state, request_id);
}

core::Result<core::Json> agent_analyze_inspiration(const shell::AppHandle& app, Managed<AgentRuntimeState> state,
                                                   const AgentInspirationAnalysisRequest& request) {
  // The state is passed for the polling of the submitted task, which makes this call last as long
  // as that polling.
  return analyze_inspiration(app, *state, request);
}

core::Result<core::Json> install_ollama(const shell::AppHandle& app, Managed<AgentRuntimeState> state) {
  // The adapter exists because install_ollama_silent takes a plain state reference while the
  // command receives a Managed handle.
  return install_ollama_silent(app, *state);
}

core::Result<core::Json> ensure_vision_model(const shell::AppHandle& app, Managed<AgentRuntimeState> state,
                                             const std::optional<std::string>& model) {
  // An absent model name is passed on as it is; vision_model_name then puts the default in its
  // place.
  return ensure_ollama_vision_model(app, *state, model);
}

}  // namespace

core::Result<void> bind_agent_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::bind_blocking;
  using commands::CommandId;
  // The braced list is built in full before the loop starts, so a binding that fails does not keep
  // the later ones from being tried. The loop then returns the first failure in list order.
  for (const core::Result<void>& bound : {
           // The quoted names are the JSON argument names, given in the order of the function's
           // own arguments after the app handle and the managed state. Swapping two of them would
           // feed values to the wrong parameters.
           bind<CommandId::agent_openai_chat>(registry, agent_openai_chat, "request"),
           bind<CommandId::agent_cancel_openai>(registry, agent_cancel_openai, "requestId"),
           bind<CommandId::agent_ack_wallet_task>(registry, agent_ack_wallet_task, "requestId"),
           bind<CommandId::agent_load_settings>(registry, agent_load_settings),
           bind<CommandId::agent_save_settings>(registry, agent_save_settings, "input"),
           bind<CommandId::agent_list_openai_models>(registry, list_cloud_chat_models),
           bind<CommandId::agent_analyze_inspiration>(registry, agent_analyze_inspiration, "request"),
           bind<CommandId::get_local_vision_model_status>(registry, get_local_vision_model_status, "model"),
           bind_blocking<CommandId::install_ollama_silent>(registry, install_ollama),
           bind_blocking<CommandId::ensure_ollama_vision_model>(registry, ensure_vision_model, "model"),
           bind_blocking<CommandId::collect_chat_reference_images>(registry, collect_chat_reference_images, "query",
                                                                   "count", "sourceUrls"),
           bind<CommandId::prepare_chat_vision_image>(registry, prepare_vision_image_command, "source", "svg"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::agent
