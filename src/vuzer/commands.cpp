/*
 * Adapts the modelling and CMF functions to the command registry. Each handler receives its
 * arguments already converted, adds the application's folders, environment or managed state, and
 * passes the work on. Reading a model goes through a blocking step because it may hash a large
 * file or wait for a download.
 */
#include "vuzer/commands.hpp"

#include "commands/bind.hpp"
#include "commands/blocking_steps.hpp"
#include "core/bytes.hpp"
#include "core/json/raw_bytes.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "shell/command_call.hpp"
#include "vuzer/cmf.hpp"
#include "vuzer/model_command.hpp"
#include "vuzer/model_export.hpp"

namespace velmora::vuzer {
namespace {

using commands::bind;
using commands::CommandId;
using commands::Managed;

// The optional arguments are forwarded as received; which of them an operation needs is decided in
// run_vuzer_model_operation.
core::Result<VuzerModelResult> chat_vuzer_model(const shell::AppHandle& app, const shell::Window& window,
                                                Managed<agent::AgentRuntimeState> agent,
                                                Managed<harness_turns::TurnsState> turns, std::string conversation_id,
                                                std::string operation, std::optional<std::string> model_id,
                                                std::optional<std::uint32_t> expected_revision,
                                                std::optional<std::string> title, std::optional<std::string> code) {
  const VuzerModelRequest request{std::move(conversation_id), std::move(operation), std::move(model_id),
                                  expected_revision,           std::move(title),     std::move(code)};
  return run_vuzer_model_operation(app, window, *agent, *turns, request);
}

core::Result<std::string> chat_export_vuzer_model(const shell::AppHandle& app, const shell::Window& window,
                                                  Managed<shell::FileSystemScope> scope,
                                                  const std::string& conversation_id, const std::string& model_id,
                                                  std::uint32_t revision, const commands::PathArg& destination_path) {
  return export_vuzer_model(app, window, *scope, conversation_id, model_id, revision, destination_path.str());
}

// Built anew on each call, so the digest file and the environment are read again every time and no
// table is shared between commands.
CmfModels app_cmf_models(const shell::AppHandle& app) {
  return cmf_models(shell::resolve_app_data_dir(app), app.options().resource_dir, app.services().environment());
}

bool cmf_models_installed_command(const shell::AppHandle& app) { return cmf_models_installed(app_cmf_models(app)); }

core::Result<core::Json> cmf_read_model_command(const shell::AppHandle& app, std::uint64_t index, bool download) {
  // Refuses a bad index before a blocking step is started; cmf_read_model repeats the check for
  // its other callers.
  if (index > 1) return core::fail(std::string("未知的 CMF 模型"));
  // The capture builds the table before the step starts and gives the closure its own copy, so the
  // work refers to no local of this handler.
  auto bytes = commands::run_blocking_step(
      app, [models = app_cmf_models(app), index, download] { return cmf_read_model(models, index, download); });
  VELMORA_TRY(bytes);
  return core::raw_bytes_answer(std::move(*bytes));
}

// Takes the whole request body as the workbook, which is why it is bound without argument names; a
// payload of another kind is refused.
core::Result<std::vector<std::vector<std::string>>> cmf_read_bom_command(const commands::Arm& arm) {
  const auto* body = std::get_if<shell::RawBody>(&arm.payload());
  if (!body) return core::fail(std::string("请上传 Excel 文件。"));
  return cmf_read_bom(core::char_view(*body));
}

}  // namespace

// The names follow the order of the handler parameters that come from the caller; app, window and
// managed state have none. Reordering a handler's parameters means reordering its names.
core::Result<void> bind_vuzer_commands(commands::CommandRegistry& registry) {
  for (auto bound : {
           bind<CommandId::chat_vuzer_model>(registry, chat_vuzer_model, "conversationId", "operation", "modelId",
                                             "expectedRevision", "title", "code"),
           bind<CommandId::chat_export_vuzer_model>(registry, chat_export_vuzer_model, "conversationId", "modelId",
                                                    "revision", "destinationPath"),
           bind<CommandId::cmf_models_installed>(registry, cmf_models_installed_command),
           bind<CommandId::cmf_read_model>(registry, cmf_read_model_command, "index", "download"),
           // The workbook is parsed as a task: its cost grows with the upload.
           bind<CommandId::cmf_read_bom>(registry, cmf_read_bom_command),
       }) {
    // The list is complete before the loop begins, so every bind has been attempted by now, and
    // the first failure in list order is returned.
    VELMORA_TRY(bound);
  }
  return {};
}

}  // namespace velmora::vuzer
