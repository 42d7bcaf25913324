/*
 * Assembles the application in stages that must run in order. A command registry is filled by the
 * binders, a builder is given its plug-ins and states, and after the App is built the dispatcher
 * joins the two. The builder's call handlers need a dispatcher that cannot exist before the App,
 * so both sides share a slot that starts empty and is filled last. Tool mode leaves out what only
 * a lasting run needs. The context is built on a large stack, and the served page's address is
 * kept under a lock for the replies to later launches.
 */
#include "app/startup.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <iostream>

#include "agent/agent_runtime_state.hpp"
#include "agent/commands.hpp"
#include "windows/davore_reopen.hpp"
#include "commands/dispatcher.hpp"
#include "capture/capture_commands.hpp"
#include "drop/native_drop.hpp"
#include "net/phone_upload.hpp"
#include "app/work_stop.hpp"
#include "plugins/plugin_resources.hpp"
#include "plugins/plugins.hpp"
#include "app/setup.hpp"
#include "windows/system_notifications.hpp"
#include "windows/window_commands.hpp"
#include "attachments/commands.hpp"
#include "canvas/commands.hpp"
#include "chat/commands.hpp"
#include "chat_files/commands.hpp"
#include "cloud_account/commands.hpp"
#include "cloud/commands.hpp"
#include "cloud/generation_commands.hpp"
#include "cloud_uploads/commands.hpp"
#include "files/commands.hpp"
#include "harness/harness_commands.hpp"
#include "harness/harness_state.hpp"
#include "harness_turns/harness_lending.hpp"
#include "harness_turns/turn_commands.hpp"
#include "harness_turns/turn_registry.hpp"
#include "knowledge/commands.hpp"
#include "library/commands.hpp"
#include "library/legacy_store_commands.hpp"
#include "media/commands.hpp"
#include "platform/system_services.hpp"
#include "net/commands.hpp"
#include "presentation/graphics/commands.hpp"
#include "capture/snip_state.hpp"
#include "context/embedded_frontend_assets.hpp"
#include "core/json/write.hpp"
#include "pet/desktop_pet_state.hpp"
#include "pet/pet_commands.hpp"
#include "workbench/workbench_commands.hpp"
#include "shell/desktop.hpp"
#include "shell/file_scope.hpp"
#include "shell/single_instance.hpp"
#include "sources/browser_extension_state.hpp"
#include "diagnostics/diagnostic_commands.hpp"
#include "sources/eagle/eagle_commands.hpp"
#include "sources/extension_commands.hpp"
#include "sources/web_drag_commands.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "rhino/commands.hpp"
#include "rhino/preview_renderer.hpp"
#include "updates/update_commands.hpp"
#include "web_search/commands.hpp"
#include "skills/commands.hpp"
#include "harness/permissions.hpp"
#include "shell/app_data_dir.hpp"
#include "vuzer/commands.hpp"

namespace velmora::app {
namespace {

// A skill install in a conversation whose tool permission is `full` needs no
// confirmation; any failure of the look-up leaves the user asked.
bool conversation_permission_is_full(const shell::AppHandle& app, const shell::Window& window,
                                     std::string_view conversation_id) {
  // A missing state, a failed read and any mode other than `full` all give false, so only a clear
  // answer skips the confirmation.
  auto* agent = app.try_state<agent::AgentRuntimeState>();
  if (!agent) return false;
  const auto mode =
      harness::read_harness_permissions(window.label(), shell::resolve_app_data_dir(app), app.process_tree().kept(),
                                        agent->harness_binding_lock, conversation_id, std::nullopt);
  return mode && *mode == harness::HarnessPermission::full;
}

}  // namespace

// Holds the dispatcher once the App it serves exists; calls arrive only after that.
struct DispatcherSlot {
  // Empty until attach_dispatcher fills it, because the dispatcher is constructed from the handle
  // of the finished App.
  std::optional<commands::Dispatcher> dispatcher;
};

namespace {

// One row for each owner, walked in this order by build_command_registry. A command's owner tag in
// app_commands.def must have its row here, as build_command_registry_for picks the binder by that
// tag.
constexpr std::pair<CommandOwner, CommandBinder> kCommandBinders[] = {
    {CommandOwner::sources_extension, &sources::bind_extension_commands},
    {CommandOwner::sources_web_drag, &sources::bind_web_drag_commands},
    {CommandOwner::eagle, &sources::eagle::bind_eagle_commands},
    {CommandOwner::windows, &windows::bind_window_commands},
    {CommandOwner::capture, &capture::bind_capture_commands},
    {CommandOwner::drop, &drop::bind_drop_commands},
    {CommandOwner::files, &files::bind_file_commands},
    {CommandOwner::harness, &harness::bind_harness_commands},
    {CommandOwner::harness_turns, &harness_turns::bind_turn_commands},
    {CommandOwner::legacy_store, &library::bind_legacy_store_commands},
    {CommandOwner::net, &net::bind_network_commands},
    {CommandOwner::media, &media::bind_media_commands},
    {CommandOwner::library, &library::bind_library_commands},
    {CommandOwner::canvas, &canvas::bind_canvas_commands},
    {CommandOwner::chat, &chat::bind_chat_commands},
    {CommandOwner::attachments, &attachments::bind_attachments_commands},
    {CommandOwner::chat_files, &chat_files::bind_chat_file_commands},
    {CommandOwner::knowledge, &knowledge::bind_knowledge_commands},
    {CommandOwner::cloud, &cloud::bind_cloud_commands},
    {CommandOwner::cloud_generation, &cloud::bind_cloud_generation_commands},
    {CommandOwner::cloud_account, &cloud_account::bind_cloud_account_commands},
    {CommandOwner::cloud_uploads, &cloud_uploads::bind_cloud_upload_commands},
    {CommandOwner::agent, &agent::bind_agent_commands},
    {CommandOwner::presentation_graphics, &presentation::graphics::bind_presentation_graphics_commands},
    {CommandOwner::web_search, &web_search::bind_web_search_commands},
    {CommandOwner::skills, &skills::bind_skills_commands},
    {CommandOwner::rhino, &rhino::bind_rhino_commands},
    {CommandOwner::vuzer, &vuzer::bind_vuzer_commands},
    {CommandOwner::diagnostics, &diagnostics::bind_diagnostic_commands},
    {CommandOwner::updates, &updates::bind_update_commands},
    {CommandOwner::pet, &pet::bind_pet_commands},
    {CommandOwner::workbench, &workbench::bind_workbench_commands},
};

// Expands the command list to its owner column alone. command_owner uses a command's index as the
// subscript, so the rows must stand in the order of CommandId.
constexpr CommandOwner kCommandOwners[] = {
#define VELMORA_COMMAND(name, mode, window, owner) CommandOwner::owner,
#include "context/app_commands.def"
#include "platform/process_tree.hpp"
#undef VELMORA_COMMAND
};
// Catches a list and a command count that differ in length; it cannot see two rows that were
// swapped.
static_assert(std::size(kCommandOwners) == commands::kCommandCount);

}  // namespace

std::span<const std::pair<CommandOwner, CommandBinder>> command_binders() { return kCommandBinders; }

CommandOwner command_owner(commands::CommandId id) { return kCommandOwners[commands::index_of(id)]; }

// The first binder that fails ends the build, and its error is returned in place of the partly
// filled registry.
core::Result<std::shared_ptr<commands::CommandRegistry>> build_command_registry() {
  auto registry = std::make_shared<commands::CommandRegistry>();
  for (const auto& [owner, bind] : kCommandBinders) {
    if (auto bound = bind(*registry); !bound) return std::unexpected(bound.error());
  }
  return registry;
}

// Binds the whole family the command belongs to, not the one command, since a binder is the
// smallest unit. An owner without a row would give an empty registry and no error.
core::Result<std::shared_ptr<commands::CommandRegistry>> build_command_registry_for(commands::CommandId id) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  for (const auto& [owner, bind] : kCommandBinders) {
    if (owner != command_owner(id)) continue;
    if (auto bound = bind(*registry); !bound) return std::unexpected(bound.error());
  }
  return registry;
}

// The order of the calls on the builder is part of the behaviour, above all for the work-stop
// plug-in at the end. `claim` is used in Application mode only; Tool mode registers no
// single-instance plug-in, phone upload or setup hook.
PreparedApp prepare_app(StartMode mode, platform::ProcessTree& tree, std::shared_ptr<shell::InstanceClaim> claim) {
  // The slot is shared, so the handlers below that capture it stay valid after the PreparedApp is
  // gone.
  PreparedApp prepared{shell::AppBuilder(), std::make_shared<DispatcherSlot>()};
  auto& builder = prepared.builder;

  // The shell's own plug-ins.
  for (const std::string_view name : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    builder.plugin(plugins::make_named_plugin(name));
  }

  builder.manage(std::make_unique<diagnostics::DiagnosticState>());
  if (mode == StartMode::Application) {
    // Managed in Application mode only, so readers look it up with try_state and accept that it
    // may be absent.
    builder.manage(std::make_unique<ServedDavorePage>());
    builder.plugin(std::make_unique<shell::SingleInstancePlugin>(shell::SingleInstanceOptions{
        .on_second_instance = handle_second_instance,
        .reply_line = [](shell::AppHandle app, const shell::HandOverOutcome& outcome) -> std::string {
          // The origin stays empty until the bridge is listening and run_application has stored
          // it. A launch that arrives before that gets an empty line rather than one with a blank
          // address.
          const auto* page = app.try_state<ServedDavorePage>();
          const std::string origin = page ? page->origin() : std::string();
          return origin.empty() ? std::string() : running_instance_line(origin, page->key_place(), outcome);
        },
        .args = {},
        .cwd = {},
        .exit = {},
        .claim = std::move(claim)}, tree.kept()));
  }
  builder.plugin(plugins::make_named_plugin("shell", plugins::shell_link_script()));
  builder.plugin(plugins::make_named_plugin("process"));
  builder.plugin(plugins::make_named_plugin("updater"));

  builder.manage(std::make_unique<agent::AgentRuntimeState>());
  builder.manage(std::make_unique<attachments::RhinoPreviewSource>(rhino::rhino_preview_source()));
  auto turns_state = std::make_unique<harness_turns::TurnsState>();
  auto harness_state = std::make_unique<harness::HarnessState>(tree);
  // Must come before the two moves below, which leave both local pointers null. The states
  // themselves stay where they are on the heap when their unique_ptr moves.
  harness_turns::lend_turns_to_harness(harness_state->hooks, turns_state->turns);
  builder.manage(std::move(harness_state));
  builder.manage(std::move(turns_state));
  builder.manage(std::make_unique<sources::BrowserExtensionManagerState>());
  // The look-up is passed in as a function, so the skills state gets the permission answer without
  // reaching into the agent or harness state itself.
  builder.manage(std::make_unique<skills::SkillsState>(conversation_permission_is_full));
  builder.manage(std::make_unique<pet::DesktopPetState>());
  builder.manage(std::make_unique<capture::SnipState>());
  builder.manage(std::make_unique<shell::FileSystemScope>());
  builder.manage(std::make_unique<plugins::PluginResources>());

  builder.plugin(plugins::make_named_plugin("fs"));
  builder.plugin(plugins::make_named_plugin("opener", plugins::opener_link_script()));
  builder.plugin(plugins::make_named_plugin("global-shortcut"));
  builder.plugin(plugins::make_named_plugin("dialog", plugins::dialog_script()));
  builder.plugin(plugins::make_named_plugin("clipboard-manager"));
  builder.plugin(drop::make_native_drop_plugin());

  builder.invoke_handler([slot = prepared.dispatcher](shell::CommandCall&& call) {
    // False tells the builder's caller that the call was not taken, which is also the answer while
    // the slot is still empty.
    return slot->dispatcher && slot->dispatcher->invoke_command(std::move(call));
  });
  // Asks the static command list and not the registry, so a name counts as known even when its
  // binder did not run.
  builder.command_names([](std::string_view name) { return commands::find_command(name).has_value(); });
  builder.caller_commands([slot = prepared.dispatcher](std::string_view name) {
    // With an empty slot no command is reported as one that runs on the caller's thread.
    return slot->dispatcher && slot->dispatcher->runs_on_caller(name);
  });
  if (mode == StartMode::Application) {
    // Our own services that live as long as the application runs.
    builder.plugin(net::make_phone_upload_plugin());
    builder.setup(setup_app);
  }
  // Last, so it is stopped first: running work ends before anything waits for it.
  builder.plugin(make_work_stop_plugin());
  return prepared;
}

// Call once, after build has succeeded and before the App runs. The slot is written without a
// lock, so no call may be in flight yet.
void attach_dispatcher(PreparedApp& prepared, shell::App& app, std::shared_ptr<const commands::CommandRegistry> registry) {
  prepared.dispatcher->dispatcher.emplace(app.handle(), std::move(registry));
}

namespace {

// 8388608 bytes. The same figure serves as the threshold for the main thread and as the size of
// the helper thread's stack.
constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// The main thread's stack grows on demand up to the process's stack limit:
// with a limit of 8 MiB or more it has the room a thread of its own would get.
bool main_thread_stack_suffices() {
  // On Linux the thread id equals the process id on the main thread only. Another thread has a
  // stack fixed at its creation, about which the process limit says nothing certain.
  if (::gettid() != ::getpid()) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  // The soft limit is the one in force. A limit of exactly 8 MiB passes; 4 MiB does not, and the
  // context is then built on a helper thread.
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kContextStackBytes;
}

}  // namespace

// Builds on the calling thread when that is the main thread with room enough, else on a helper
// thread that is joined before the return. The caller blocks either way, and a failed build
// carries the same opening words on both paths.
core::Result<context::ApplicationContext> build_context_with_large_stack() {
  // Saves starting and joining a thread at every start.
  if (main_thread_stack_suffices()) {
    auto built = context::build_application_context(context::embedded_frontend_assets());
    if (!built) return core::fail("the generated application context failed during creation: " + built.error());
    return built;
  }
  // Lives on this function's stack and is lent to the helper thread by address, which is sound
  // because the join comes before the return. The optional tells "never ran to its end" from "ran
  // and failed".
  struct Job {
    std::optional<core::Result<context::ApplicationContext>> result;
  } job;
  // The pthread calls are used directly because std::thread offers no way to set the stack size.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes; the job travels through the void pointer instead.
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* work = static_cast<Job*>(raw);
        work->result = context::build_application_context(context::embedded_frontend_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number and does not set errno, so the text is made from rc.
  // No thread exists in this case and there is nothing to join.
  if (rc != 0) {
    return core::fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + " (os error " +
                      std::to_string(rc) + ")");
  }
  // The join also orders the memory: the result written by the helper is visible to the reads
  // below, without a lock.
  pthread_join(thread, nullptr);
  // Two levels are tested: first that a result was stored, then that it holds a context. Only a
  // stored failure has an error text to append.
  if (!job.result || !*job.result) {
    return core::fail("the generated application context failed during creation" +
                      (job.result ? ": " + job.result->error() : std::string()));
  }
  return std::move(**job.result);
}

void ServedDavorePage::set(std::string origin, std::string key_place) {
  // One lock covers both assignments, so a reader cannot catch a half-written string.
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
  key_place_ = std::move(key_place);
}

std::string ServedDavorePage::key_place() const {
  std::lock_guard lock(mutex_);
  // Returned by value: the copy is made while the lock is held, and the caller keeps no reference
  // into guarded data.
  return key_place_;
}

std::string ServedDavorePage::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

std::string davore_address_line(const std::string& url) { return "Velmora is running. Open the davore at " + url; }

// For an origin O, a key place K and a finished hand-over, the line reads "Velmora is running at
// O; the davore was brought forward (K)".
std::string running_instance_line(const std::string& origin, const std::string& key_place,
                                  const shell::HandOverOutcome& outcome) {
  // The outcome has three states: empty means no answer yet, a held success means done, and a held
  // error supplies its text. `!outcome` must be tested first, as the later branches dereference
  // it.
  const std::string done = !outcome    ? "the davore is still being brought forward"
                           : *outcome ? "the davore was brought forward"
                                      : "the davore could not be brought forward: " + outcome->error();
  return "Velmora is running at " + origin + "; " + done + " (" + key_place + ")";
}

core::Result<void> handle_second_instance(shell::AppHandle app, std::vector<std::string> args, std::string cwd) {
  // The arguments are logged as a JSON array, which keeps their boundaries visible when one holds
  // spaces or quotes. The working folder is logged only; the reopening gets the arguments alone.
  std::cerr << "[single-instance] later launch handed over: " << core::write_json(core::Json(args)) << " in "
            << cwd << "\n";
  return windows::reopen_after_later_launch(app, args);
}

}  // namespace velmora::app
