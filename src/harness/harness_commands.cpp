/*
 * Connects the front end's harness commands to the code that carries them out.
 * bind_harness_commands registers the handlers with the names of their arguments; a handler
 * gathers window, data folder, process tree and binding lock, often through places_of, and passes
 * them on. The handlers that touch a workspace read the conversation's permission mode first and
 * resolve the root from it, so the mode decides both whether a call is allowed and where it works.
 * The agent state is shared: its binding lock goes with the permission and project calls, and
 * chats and script-run tools register their request ids in it.
 */
#include "harness/harness_commands.hpp"

#include <atomic>
#include <memory>

#include "agent/agent_runtime_state.hpp"
#include "agent/chat_records.hpp"
#include "agent/chat_service.hpp"
#include "commands/bind.hpp"
#include "commands/path_arg.hpp"
#include "conversations/conversation_id.hpp"
#include "conversations/harness_runtime.hpp"
#include "conversations/project_bindings.hpp"
#include "harness/blender/blender_commands.hpp"
#include "harness/dispatch_services.hpp"
#include "harness/harness_chat.hpp"
#include "harness/harness_state.hpp"
#include "harness/local_computer_call.hpp"
#include "harness/local_tools.hpp"
#include "harness/local_video.hpp"
#include "harness/operation_dispatch.hpp"
#include "harness/operation_tracker.hpp"
#include "harness/permissions.hpp"
#include "harness/plugin_surface.hpp"
#include "harness/request_registration.hpp"
#include "harness/run_command.hpp"
#include "harness/tool_commands.hpp"
#include "harness/workspace_roots.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/program_names.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "storage/local_paths.hpp"
#include "web_search/harness_reads.hpp"

namespace velmora::harness {
namespace {

using commands::bind;
using commands::CommandId;
using commands::Managed;
using AgentState = Managed<agent::AgentRuntimeState>;

// An empty HOME counts as none, so profile_dir is either absent or a non-empty path. The result
// points at the lock inside the agent state and must not outlive that state.
ConversationPlaces places_of(const shell::AppHandle& app, const shell::Window& window, AgentState agent) {
  std::optional<std::filesystem::path> home;
  if (auto value = app.services().environment()("HOME"); value && !value->empty()) home = *value;
  return {window.label(), shell::resolve_app_data_dir(app), app.process_tree().kept(), &agent->harness_binding_lock,
          std::move(home)};
}

bool system_available(const shell::Window& window) { return window.label() == "main"; }

bool project_available(const shell::AppHandle& app, const shell::Window& window) {
  return window.label() == "main" && conversations::locate_harness_runtime(app.options().resource_dir).has_value();
}

// Needs the main window, a located runtime and the helper as a regular file in it. The error_code
// overload makes an unreadable path answer false where the other one would throw.
bool computer_available(const shell::AppHandle& app, const shell::Window& window) {
  if (window.label() != "main") return false;
  const auto runtime = conversations::locate_harness_runtime(app.options().resource_dir);
  std::error_code ec;
  return runtime && std::filesystem::is_regular_file(*runtime / platform::kComputerUseHelper, ec);
}

// The word returned comes from the mode the call reports, not from `new_mode`, so the front end
// sees what is in force. Handlers that just need the current mode pass {} in its place.
core::Result<std::string> permission(const shell::AppHandle& app, const shell::Window& window, AgentState agent,
                                     const std::string& conversation_id,
                                     std::optional<HarnessPermission> new_mode) {
  auto mode = read_harness_permissions(window.label(), shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                       agent->harness_binding_lock, conversation_id, new_mode);
  VELMORA_TRY(mode);
  return std::string(permission_word(*mode));
}

core::Result<std::optional<std::string>> project(const shell::AppHandle& app, const shell::Window& window,
                                                 AgentState agent, const std::string& conversation_id) {
  auto folder =
      conversations::find_conversation_project(window.label(), shell::resolve_app_data_dir(app),
                                               app.process_tree().kept(), agent->harness_binding_lock, conversation_id);
  VELMORA_TRY(folder);
  // No bound project is a normal answer, not a failure: the front end gets an empty value.
  if (!*folder) return std::optional<std::string>();
  return std::optional<std::string>((*folder)->string());
}

// The task waits for the desktop's folder picker; the event loop runs on.
core::Result<platform::DialogAnswer> pick_project_folder(const shell::AppHandle& app, commands::MayWait may_wait) {
  const platform::FolderPickRequest request{std::string(conversations::kProjectPickerTitle), std::nullopt};
  auto answer = app.services().dialogs()->pick_folder(may_wait, request);
  // The picker ended without an answer; why it did follows.
  if (!answer) return core::fail("未能打开文件夹选择器：" + answer.error());
  return answer;
}

// Binds a conversation to a folder, taken from `directory` or else from the picker, or hands over
// no folder when `clear` is true. `clear` wins: with both given, `directory` is ignored. The
// returned text is the folder the binding call reports, which may differ from the one asked for.
core::Result<std::optional<std::string>> choose_project(const shell::AppHandle& app, const shell::Window& window,
                                                        commands::MayWait may_wait,
                                                        AgentState agent, const std::string& conversation_id,
                                                        std::optional<commands::PathArg> directory,
                                                        std::optional<bool> clear) {
  // Checked before anything else, so a bad conversation id never opens a folder picker.
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  std::optional<std::filesystem::path> chosen;
  if (!clear.value_or(false)) {
    if (directory) {
      chosen = std::filesystem::path(directory->str());
    } else {
      auto picked = pick_project_folder(app, may_wait);
      VELMORA_TRY(picked);
      // The picker was closed without a choice. Returning here leaves the existing binding alone;
      // going on with `chosen` empty would be the same request as `clear`.
      if (!*picked) return std::optional<std::string>();
      auto local = storage::dialog_answer_path(**picked);
      VELMORA_TRY(local);
      chosen = std::move(*local);
    }
  }
  auto bound = conversations::bind_conversation_project(window.label(), shell::resolve_app_data_dir(app),
                                                        app.process_tree().kept(), agent->harness_binding_lock,
                                                        conversation_id, chosen);
  VELMORA_TRY(bound);
  if (!*bound) return std::optional<std::string>();
  return std::optional<std::string>((*bound)->string());
}

core::Result<core::Json> local_video(const shell::AppHandle& app, const shell::Window& window, AgentState agent,
                                     const std::string& conversation_id, const std::string& operation,
                                     std::optional<commands::PathArg> path, std::optional<std::uint64_t> started_at) {
  const auto places = places_of(app, window, agent);
  auto mode = read_harness_permissions(places.window_label, places.app_data_dir, places.kept, *places.binding_lock,
                                       conversation_id, {});
  VELMORA_TRY(mode);
  // Refused before `operation` is looked at, so in read-only mode even the "environment" question
  // gets this answer.
  if (*mode == HarnessPermission::read_only) return core::fail(std::string("请允许在工作区内修改后再渲染并交付视频。"));
  // Resolved for both operations although only "publish" uses the folder: a conversation without a
  // usable root fails here for "environment" as well.
  auto root = resolve_workspace_root(places, conversation_id, *mode);
  VELMORA_TRY(root);
  if (operation == "environment") {
    auto bundled = ffmpeg_tools_executable(platform::kFfmpegExecutable);
    return local_video_environment(app.services().environment()("PATH"),
                                   bundled ? std::optional(std::move(*bundled)) : std::nullopt);
  }
  if (operation != "publish") return core::fail(std::string("未知的本地视频操作。"));
  if (!path) return core::fail(std::string("缺少 MP4 相对路径"));
  if (!started_at) return core::fail(std::string("缺少本轮开始时间"));
  // The time comes from the application's clock, like every other reading of it.
  const std::chrono::system_clock::time_point now{std::chrono::milliseconds(app.clock().now_unix_millis())};
  return check_video_deliverable(*root, app.process_tree().kept(), path->str(), *started_at, now);
}

// The model side of a harness chat: the agent runtime's own chat procedure,
// given the front end's request unchanged.
ChatModel agent_chat_model(const shell::AppHandle& app, agent::AgentRuntimeState& agent) {
  // The body is built only to learn whether it can be built, and is then dropped. run_harness_chat
  // asks this before it registers the request or spawns a worker, so a malformed request costs
  // neither.
  return {[](const core::Json& request) -> core::Result<void> {
            auto read = agent::read_agent_chat_request(request);
            VELMORA_TRY(read);
            auto body = agent::build_chat_request_body(*read);
            VELMORA_TRY(body);
            return {};
          },
          [app, &agent](const core::Json& request) -> core::Result<agent::AgentChatResult> {
            // Runs on the model call's own thread and parses the request afresh, since the check
            // above keeps nothing. `app` is captured as a copy but `agent` by reference, so the
            // agent state must outlive the ChatModel.
            auto read = agent::read_agent_chat_request(request);
            VELMORA_TRY(read);
            // Required by the call but not read here; whether a harness call had begun is settled
            // by the gate in run_chat_model_call.
            std::atomic<bool> started = false;
            auto answer = agent::run_agent_chat_for_harness(app, std::move(*read), agent, started);
            VELMORA_TRY(answer);
            return std::move(*answer);
          }};
}

core::Result<core::Json> chat(const shell::AppHandle& app, const shell::Window& window, Managed<HarnessState> state,
                              AgentState agent, const std::string& conversation_id, const core::Json& request) {
  // The call record holds a reference to `request` and a view of `conversation_id`, which is sound
  // because run_harness_chat finishes before this handler returns. A runtime that was not found
  // travels as an empty optional and is refused there.
  const HarnessChatCall call{window.label(), conversation_id, request,
                             conversations::locate_harness_runtime(app.options().resource_dir),
                             shell::resolve_app_data_dir(app) / "harness" / "chat-temp"};
  return run_harness_chat(*state, *agent, call, agent_chat_model(app, *agent));
}

// The scratch folder of workspace-mode runs, unless the local data folder
// lies inside the root already (then the run's own temporary folder will do).
core::Result<std::optional<std::filesystem::path>> scratch_folder(const shell::AppHandle& app,
                                                                  const std::filesystem::path& root) {
  std::error_code ec;
  // canonical() resolves links and needs an existing path, which is why the local folder is
  // created before it is compared. Comparing unresolved paths would miss a folder that reaches the
  // root through a link.
  const auto canonical_root = std::filesystem::canonical(root, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  auto local = shell::local_data_folder(app);
  VELMORA_TRY(local);
  std::filesystem::create_directories(*local, ec);
  if (ec) return core::fail("无法准备应用临时目录：" + platform::os_error_text(ec));
  const auto inside_root = [&](const std::filesystem::path& folder) -> core::Result<bool> {
    std::error_code canonical_ec;
    const auto canonical = std::filesystem::canonical(folder, canonical_ec);
    if (canonical_ec) return core::fail(platform::os_error_text(canonical_ec));
    // Compares whole path components, not characters: with the root /work/app, /work/app/data is
    // inside because the root is used up first, while /work/app2 differs at its second name and is
    // outside. The root itself counts as inside.
    const auto [root_end, folder_end] = std::ranges::mismatch(canonical_root, canonical);
    return root_end == canonical_root.end();
  };
  auto local_inside = inside_root(*local);
  VELMORA_TRY(local_inside);
  if (*local_inside) return std::optional<std::filesystem::path>();
  const auto scratch = *local / "harness-scratch";
  std::filesystem::create_directories(scratch, ec);
  if (ec) return core::fail("无法准备工作区临时目录：" + platform::os_error_text(ec));
  // Asked again for the subfolder, since "harness-scratch" may already exist as a link that leads
  // into the root even when its parent lies outside.
  auto scratch_inside = inside_root(scratch);
  VELMORA_TRY(scratch_inside);
  if (*scratch_inside) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(scratch);
}

// The front end's channel for application-access confirmations: optional,
// but a value that is not a channel refuses the call like any bad argument.
core::Result<std::optional<shell::Channel>> app_access_channel(const commands::Arm& arm) {
  // Read as plain JSON first to tell an absent argument from a wrong one: absence gives an empty
  // optional, while a value that arm.channel cannot take ends in its error.
  auto given = arm.optional_arg<core::Json>("onAppAccess");
  VELMORA_TRY(given);
  if (!*given) return std::optional<shell::Channel>();
  auto channel = arm.channel("onAppAccess");
  VELMORA_TRY(channel);
  return std::optional<shell::Channel>(std::move(*channel));
}

// Runs one local tool call for a conversation. The order matters: arguments, permission and
// folders are settled first, and the request id is registered only just before the script starts,
// so a refusal on the way leaves no registration behind.
core::Result<core::Json> local_tool(const commands::Arm& arm, const shell::AppHandle& app, const shell::Window& window,
                                    Managed<HarnessState> state, AgentState agent, const std::string& conversation_id,
                                    const std::string& request_id, const std::string& tool, const core::Json& args) {
  auto channel = app_access_channel(arm);
  VELMORA_TRY(channel);
  const auto places = places_of(app, window, agent);
  VELMORA_TRY(conversations::validate_conversation_id(window.label(), conversation_id));
  auto mode = read_harness_permissions(places.window_label, places.app_data_dir, places.kept, *places.binding_lock,
                                       conversation_id, {});
  VELMORA_TRY(mode);
  // A missing or non-string "operation" becomes "", which is then judged by local_tool_allowed
  // like any other value.
  const auto* operation_member = core::json_find_string(args, "operation");
  const std::string operation = operation_member ? *operation_member : std::string();
  // Judged by the tool and operation the front end named, before a "run_command" is rewritten
  // below. Moving this after the rewrite would check "local_project" in place of "local_computer".
  if (!local_tool_allowed(tool, operation, *mode)) return core::fail(std::string(kToolNotAllowedText));
  // A command run is the script's "local_project" "run" in the home folder.
  std::string script_tool = tool;
  core::Json script_args = args;
  if (tool == "local_computer") {
    if (!std::string_view(conversation_id).starts_with(kMainChatPrefix)) {
      return core::fail(std::string("请在 Windows 主聊天中使用本机工具"));
    }
    // Operations other than "run_command" leave here: they need neither the runtime nor a root,
    // and they skip the registration below, taking the request id along with them.
    if (operation != "run_command") return run_local_computer_call(*state, *agent, request_id, args, app.random());
    auto converted = parse_run_command(args);
    VELMORA_TRY(converted);
    script_tool = "local_project";
    script_args = std::move(*converted);
  }
  const auto runtime = conversations::locate_harness_runtime(app.options().resource_dir);
  if (!runtime) return core::fail(std::string(kRuntimeMissingText));

  std::optional<std::string> root;
  std::optional<std::filesystem::path> temp_dir;
  // Branches on the original `tool`, not on `script_tool`. A rewritten command run therefore still
  // gets the home folder as its root and not the conversation's workspace, and desktop_control
  // gets no root at all.
  if (tool == "desktop_control") {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*runtime / platform::kComputerUseHelper, ec)) {
      return core::fail(std::string("本地工具不可用"));
    }
  } else if (tool == "local_computer") {
    if (!places.profile_dir) return core::fail(std::string("unknown path"));
    root = places.profile_dir->string();
  } else {
    auto workspace = resolve_workspace_root(places, conversation_id, *mode);
    VELMORA_TRY(workspace);
    root = workspace->string();
    // Only these two operations in workspace mode get a scratch folder. `temp_dir` also stays
    // empty when scratch_folder finds that its folder lies inside the workspace.
    if ((operation == "mkdir" || operation == "run") && *mode == HarnessPermission::workspace) {
      auto scratch = scratch_folder(app, *workspace);
      VELMORA_TRY(scratch);
      temp_dir = std::move(*scratch);
    }
  }

  // The registration is a local, so it lasts until the tool run has returned, and the tracker
  // passed on below stays valid for the whole run.
  auto registration = RequestRegistration::enter(*agent, request_id, "无法开始本地工具", "该工具正在执行");
  VELMORA_TRY(registration);
  LocalToolStart start{.tool = std::move(script_tool),
                       .root = std::move(root),
                       .sandbox_mode = std::string(sandbox_word(*mode)),
                       .args = std::move(script_args)};
  // Refers to the local `channel` and dereferences it without a check. That is why the run gets a
  // null pointer below when the front end gave no channel, and why the sink must not be kept after
  // the run.
  const AppAccessSink sink = [&channel](const core::Json& message) { return (*channel)->send(message); };
  return run_local_tool(*state, {*runtime, std::move(start), &registration->tracker(), std::move(temp_dir),
                                 conversation_id, *channel ? &sink : nullptr, app.random()});
}

core::Result<core::Json> capability(const shell::AppHandle& app, const shell::Window& window,
                                    commands::MayWait may_wait, Managed<HarnessState> state, AgentState agent,
                                    std::optional<std::string> conversation_id, const core::Json& request) {
  // Nothing is decided here: a missing runtime and a missing conversation id are both passed on as
  // empty optionals for the dispatch to deal with.
  const DispatchContext context{*state, places_of(app, window, agent), conversations::locate_harness_runtime(app.options().resource_dir),
                                dispatch_services(app, may_wait)};
  return dispatch_harness_operation(context, conversation_id, request);
}

}  // namespace

core::Result<void> bind_harness_commands(commands::CommandRegistry& registry) {
  // The names after each handler match its front-end parameters in order, so reordering parameters
  // means reordering names. "onAppAccess" is not listed for local_tool, which reads it from the
  // arm itself. The list is built in full before the loop starts: a failed binding does not keep
  // the later ones from being attempted, and the first failure is the one returned.
  for (const core::Result<void>& bound : {
           bind<CommandId::desktop_harness_system_available>(registry, system_available),
           bind<CommandId::desktop_harness_project_available>(registry, project_available),
           bind<CommandId::desktop_harness_computer_available>(registry, computer_available),
           bind<CommandId::desktop_harness_permission>(registry, permission, "conversationId", "permission"),
           bind<CommandId::desktop_harness_project>(registry, project, "conversationId"),
           bind<CommandId::desktop_harness_choose_project>(registry, choose_project, "conversationId", "directory",
                                                           "clear"),
           bind<CommandId::desktop_harness_answer_app_access>(registry, answer_app_access_command, "challenge",
                                                              "allowed"),
           commands::bind_blocking<CommandId::desktop_harness_store_chat_attachment>(
               registry, store_chat_attachment_command, "path"),
           bind<CommandId::desktop_harness_local_video>(registry, local_video, "conversationId", "operation", "path",
                                                        "startedAt"),
           commands::bind_blocking<CommandId::desktop_harness_local_tool>(registry, local_tool, "conversationId",
                                                                          "requestId", "tool", "args"),
           commands::bind_blocking<CommandId::desktop_harness_capability>(registry, capability, "conversationId",
                                                                          "request"),
           commands::bind_blocking<CommandId::desktop_harness_blender_environment>(
               registry, blender_environment_command, "conversationId"),
           commands::bind_blocking<CommandId::desktop_harness_blender_previews>(
               registry, blender_previews_command, "conversationId", "messageId", "reviewNames"),
           commands::bind_blocking<CommandId::desktop_harness_chat>(registry, chat, "conversationId", "request"),
           commands::bind_blocking<CommandId::workbench_plugin_surface>(registry, workbench_plugin_surface, "request"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::harness
