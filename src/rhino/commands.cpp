/*
 * Connects the Rhino commands of the application to the functions that do the work. A handler
 * typically resolves the folders it needs from the app handle, builds the context or places
 * object, calls one worker and turns the outcome into JSON, returning the first failure unchanged.
 * Update handlers refuse windows other than the main one before touching the disk. Nothing is kept
 * between calls: channel, update state and descriptors are read again each time.
 */
#include "rhino/commands.hpp"

#include <fstream>
#include <sstream>

#include "commands/bind.hpp"
#include "conversations/output_folders.hpp"
#include "rhino/headless_tool_call.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/installer.hpp"
#include "rhino/live_export.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/rhino_folders.hpp"
#include "rhino/update_run.hpp"
#include "rhino/update_store.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"
#include "platform/process_tree.hpp"

namespace velmora::rhino {

namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;

constexpr std::string_view kUpdatesMainOnlyText = "Rhino updates are only available to the main desktop window";
constexpr std::string_view kAutoUpdateMainOnlyText =
    "Rhino plugin auto-update is only available to the main desktop window.";
constexpr std::uintmax_t kMaxChannelSettingsBytes = 65'536;

// Compares the window label exactly and fails with the caller's own refusal text, since updates
// and plug-in auto-update word it differently.
core::Result<void> main_only(const shell::Window& window, std::string_view refusal) {
  if (window.label() != "main") return core::fail(std::string(refusal));
  return {};
}

// A missing settings file, or a path that is not a regular file, is read as no settings, which
// leaves the choice to channel_from_settings. A file above 65536 bytes is refused as an invalid
// channel without being read.
core::Result<RhinoUpdateChannel> load_channel(const shell::AppHandle& app) {
  const auto file = update_channel_settings_file(app);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return channel_from_settings(std::nullopt);
  // The size is taken first so that the error set by file_size is current when the second half
  // tests it.
  if (std::filesystem::file_size(file, error) > kMaxChannelSettingsBytes || error) {
    return core::fail(std::string(kInvalidChannelText));
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return channel_from_settings(text.str());
}

// The registry stays alive as long as the context that points at it.
struct Installer {
  platform::FileRegistry registry;
  InstallerContext context;
};

// Gathers everything an install or a sync needs. The registry file and the managed plug-in folder
// are required and fail the call; the beta and roaming folders are optional.
core::Result<std::unique_ptr<Installer>> installer_for(const shell::AppHandle& app) {
  auto file = registry_file(app);
  VELMORA_TRY(file);
  auto managed = managed_plugin_folder(app);
  VELMORA_TRY(managed);
  auto beta = rhino_beta_folder(app);
  auto installer =
      std::make_unique<Installer>(Installer{platform::FileRegistry(*file, app.process_tree().kept(), app.random()),
                                            InstallerContext{{}, *managed, {}, app.random()}});
  // Set only now that the object is in its final place on the heap. The context points at its
  // sibling member, so an Installer must not be copied or moved afterwards; passing the unique_ptr
  // on leaves the address unchanged.
  installer->context.detection.registry = &installer->registry;
  // This points into the app's process tree, which has to outlive the installer.
  installer->context.detection.kept = &app.process_tree().kept();
  // Without a beta folder the path stays empty and detection still goes ahead.
  installer->context.detection.beta_folder = beta ? *beta : std::filesystem::path();
  if (auto roaming = roaming_app_data(app)) installer->context.detection.roaming_folder = *roaming;
  // The payload of a major: the signed component when it is not older than
  // the application's own build, else that build.
  installer->context.detection.payload = [app](int major) -> core::Result<Payload> {
    const PayloadSources sources{app.options().resource_dir, [app](int wanted) -> CachedPayload {
                                   auto root = rhino_updates_root(app);
                                   // Two kinds of absence are kept apart. UnusableCache means that
                                   // the folder, state, channel or component could not be read or
                                   // loaded; the empty monostate means that the state was read but
                                   // has no entry for this major.
                                   if (!root) return UnusableCache{};
                                   auto state = read_rhino_update_state(*root);
                                   if (!state) return UnusableCache{};
                                   // Components are keyed by major, so major 8 looks for
                                   // "plugin8".
                                   const auto entry = state->current.find("plugin" + std::to_string(wanted));
                                   if (entry == state->current.end()) return std::monostate{};
                                   auto channel = load_channel(app);
                                   if (!channel) return UnusableCache{};
                                   // The component is loaded against the channel in force now, so
                                   // a change of channel takes effect at the next lookup.
                                   auto loaded = load_active_rhino_component(*root, entry->second, *channel);
                                   if (!loaded) return UnusableCache{};
                                   return CachedPluginComponent{loaded->component.id, std::move(loaded->files)};
                                 }, {}};
    return select_rhino_plugin_payload(major, sources);
  };
  return installer;
}

// Wraps a plug-in sync as a callback for the update and rollback runs. The installer is built when
// the callback runs, not when it is made, so it sees the folders and registry as they are at that
// moment. The returned flag says whether a restart is required.
PluginSync plugin_sync_for(const shell::AppHandle& app) {
  return [app]() -> core::Result<bool> {
    auto installer = installer_for(app);
    VELMORA_TRY(installer);
    auto synced = sync_managed_rhino_plugins((*installer)->context);
    VELMORA_TRY(synced);
    return synced->restart_required;
  };
}

// Reads the state of the components for the current channel and starts no update run.
core::Result<core::Json> update_status(const shell::AppHandle& app, const shell::Window& window) {
  VELMORA_TRY(main_only(window, kUpdatesMainOnlyText));
  auto root = rhino_updates_root(app);
  VELMORA_TRY(root);
  auto channel = load_channel(app);
  VELMORA_TRY(channel);
  auto status = rhino_component_status(*root, *channel);
  VELMORA_TRY(status);
  return status_json(*status);
}

core::Result<core::Json> check_updates(const shell::AppHandle& app, const shell::Window& window,
                                       std::optional<bool> prepare_only) {
  VELMORA_TRY(main_only(window, kUpdatesMainOnlyText));
  auto channel = load_channel(app);
  VELMORA_TRY(channel);
  auto root = rhino_updates_root(app);
  VELMORA_TRY(root);
  // An absent prepareOnly counts as false, which asks for the full run. The sync callback is
  // handed over in both cases, and the runner decides when to call it.
  auto outcome = run_rhino_component_update(*root, *channel, prepare_only.value_or(false), plugin_sync_for(app), app.random());
  VELMORA_TRY(outcome);
  return outcome_json(*outcome);
}

// Takes the same channel and sync callback as an update, so the installed plug-ins can be brought
// in line with the components restored.
core::Result<core::Json> rollback_update(const shell::AppHandle& app, const shell::Window& window) {
  VELMORA_TRY(main_only(window, kUpdatesMainOnlyText));
  auto root = rhino_updates_root(app);
  VELMORA_TRY(root);
  auto channel = load_channel(app);
  VELMORA_TRY(channel);
  auto outcome = rollback_rhino_components(*root, *channel, plugin_sync_for(app), app.random());
  VELMORA_TRY(outcome);
  return outcome_json(*outcome);
}

core::Result<core::Json> runtime_location(const shell::AppHandle& app, const shell::Window& window) {
  VELMORA_TRY(main_only(window, kUpdatesMainOnlyText));
  auto root = rhino_updates_root(app);
  VELMORA_TRY(root);
  auto channel = load_channel(app);
  VELMORA_TRY(channel);
  auto location = locate_rhino_runtime(*root, *channel);
  VELMORA_TRY(location);
  // Having no runtime is a normal answer, given as JSON null, so the page can tell it from a
  // failed lookup.
  if (!*location) return core::Json(nullptr);
  return core::Json{{"path", (*location)->path.string()}, {"version", (*location)->version}, {"sha256", (*location)->sha256}};
}

// Hands over only the detection part of the context; the managed folder is resolved all the same,
// so a failure there also fails the status.
core::Result<core::Json> plugin_status(const shell::AppHandle& app) {
  auto installer = installer_for(app);
  VELMORA_TRY(installer);
  auto detected = read_rhino_installation((*installer)->context.detection);
  VELMORA_TRY(detected);
  return installations_json(*detected);
}

// The installer must stay in scope until the run ends, because the context refers to the registry
// it owns.
core::Result<core::Json> install_plugin(const shell::AppHandle& app) {
  auto installer = installer_for(app);
  VELMORA_TRY(installer);
  auto result = run_rhino_plugin_install((*installer)->context);
  VELMORA_TRY(result);
  return install_result_json(*result);
}

// Performs the same sync as plugin_sync_for, but reports the full result where the callback passes
// on only the restart flag.
core::Result<core::Json> auto_update_plugins(const shell::AppHandle& app, const shell::Window& window) {
  VELMORA_TRY(main_only(window, kAutoUpdateMainOnlyText));
  auto installer = installer_for(app);
  VELMORA_TRY(installer);
  auto result = sync_managed_rhino_plugins((*installer)->context);
  VELMORA_TRY(result);
  return auto_update_result_json(*result);
}

// Tokens are removed by page_connections before the list becomes JSON, so no bearer token reaches
// the page through this command.
core::Result<core::Json> beta_connections(const shell::AppHandle& app) {
  auto folder = rhino_beta_folder(app);
  VELMORA_TRY(folder);
  auto descriptors = read_beta_descriptors(*folder);
  VELMORA_TRY(descriptors);
  return core::Json(page_connections(*descriptors));
}

core::Result<core::Json> beta_connection(const shell::AppHandle& app) {
  auto all = beta_connections(app);
  VELMORA_TRY(all);
  // Counts only what beta_connections shows: one ordinary instance beside a background-only one is
  // accepted, while none or two ordinary ones fail.
  if (all->size() != 1) return core::fail(std::string("Use instance discovery: expected exactly one Rhino connection"));
  return (*all)[0];
}

core::Result<core::Json> beta_request(const shell::AppHandle& app, const std::string& instance_id,
                                      const std::string& path, const core::Json& body) {
  // The route is judged before anything is read.
  if (path != "/mcp" && path != "/velmora/ack" && path != "/velmora/heartbeat") {
    return core::fail(std::string(kRouteRefusedText));
  }
  auto folder = rhino_beta_folder(app);
  VELMORA_TRY(folder);
  return send_rhino_beta_request(*folder, instance_id, path, body);
}

// The folders a conversation's Rhino work uses: the instances' descriptors,
// the workspaces (<app data>/generated/chat) and the chat results folder.
struct ChatRhinoFolders {
  std::filesystem::path beta;
  std::filesystem::path generated_chat;
  std::filesystem::path output;
};

// The app data folder is resolved before the output folder, which is derived from it. One failure
// ends the call, so callers never see a partly filled set.
core::Result<ChatRhinoFolders> chat_rhino_folders(const shell::AppHandle& app) {
  auto beta = rhino_beta_folder(app);
  VELMORA_TRY(beta);
  auto app_data = shell::app_data_dir_strict(app);
  VELMORA_TRY(app_data);
  auto output = conversations::conversation_output_dir(*app_data, app.process_tree().kept(), app.random());
  VELMORA_TRY(output);
  return ChatRhinoFolders{*beta, *app_data / "generated" / "chat", *output};
}

core::Result<core::Json> headless_mcp_call(const shell::AppHandle& app, const std::string& conversation_id,
                                           const std::string& workspace_id, const std::string& tool,
                                           const core::Json& arguments, std::optional<std::uint64_t> requested_major) {
  auto file = registry_file(app);
  VELMORA_TRY(file);
  auto folders = chat_rhino_folders(app);
  VELMORA_TRY(folders);
  // Filled by position, so the order here has to follow the member order of ToolCallPlaces. The
  // app data paths come from chat_rhino_folders, which the live export uses too.
  const ToolCallPlaces places{platform::FileRegistry(*file, app.process_tree().kept(), app.random()),
                              app.options().resource_dir,
                              folders->beta,
                              folders->generated_chat,
                              folders->output,
                              app.random(),
                              app.process_tree()};
  // The requested major is passed on as an optional, so an absent value stays distinct from a
  // number.
  return run_rhino_headless_tool(places, ToolCall{conversation_id, workspace_id, tool, arguments, requested_major});
}

// Exports one open document of a running instance, named by instance id and document id. Unlike
// the headless call it needs no registry file or workspace folder, but it does need a temporary
// directory.
core::Result<core::Json> export_live(const shell::AppHandle& app, const std::string& conversation_id,
                                     const std::string& instance_id, std::uint32_t document_id) {
  auto folders = chat_rhino_folders(app);
  VELMORA_TRY(folders);
  std::error_code error;
  // The overload with an error code reports an unusable temporary directory as a failure with the
  // system's reason instead of throwing.
  const auto temporary = std::filesystem::temp_directory_path(error);
  if (error) return core::fail("无法创建 Rhino 暂存目录：" + error.message());
  return export_live_document(LiveExportPlaces{folders->beta, folders->output, temporary, app.random()}, conversation_id, instance_id,
                              document_id);
}

}  // namespace

// Binds each command id to its handler. The strings are the argument names for the handler's
// parameters after the app handle and window, in the same order: "prepareOnly" feeds prepare_only.
// Reordering parameters therefore means reordering the names as well.
core::Result<void> bind_rhino_commands(commands::CommandRegistry& registry) {
  // The braced list is evaluated in full, from left to right, before the loop starts. A failed
  // binding does not stop later ones from being tried; the loop then returns the first failure in
  // list order.
  for (auto bound : {
           bind_blocking<CommandId::rhino_update_status>(registry, update_status),
           bind_blocking<CommandId::check_rhino_updates>(registry, check_updates, "prepareOnly"),
           bind_blocking<CommandId::rollback_rhino_update>(registry, rollback_update),
           bind_blocking<CommandId::rhino_runtime_location>(registry, runtime_location),
           bind_blocking<CommandId::rhino_plugin_status>(registry, plugin_status),
           bind_blocking<CommandId::install_rhino_plugin>(registry, install_plugin),
           bind_blocking<CommandId::auto_update_managed_rhino_plugins>(registry, auto_update_plugins),
           bind<CommandId::rhino_beta_get_connections>(registry, beta_connections),
           bind<CommandId::rhino_beta_get_connection>(registry, beta_connection),
           bind_blocking<CommandId::rhino_beta_request>(registry, beta_request, "instanceId", "path", "body"),
           bind_blocking<CommandId::rhino_headless_mcp_call>(registry, headless_mcp_call, "conversationId", "workspaceId",
                                                            "tool", "arguments", "requestedMajor"),
           bind_blocking<CommandId::rhino_export_live_document>(registry, export_live, "conversationId", "instanceId",
                                                               "documentId"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::rhino
