#pragma once
// Assembling the application the same way for every run: the managed states
// and plug-ins in their fixed order, the dispatcher and the setup hook, and
// the application context built on a thread with a large stack.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_options.hpp"
#include "commands/command_registry.hpp"
#include "context/application_context.hpp"
#include "core/result.hpp"
#include "platform/process_tree.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "shell/single_instance.hpp"

namespace velmora::shell {
class InstanceClaim;
}

namespace velmora::app {

// Exit code of a fatal start-up error.
inline constexpr int kFatalStartupExit = 101;

// The subsystem binder that binds each command: the owner column of the
// command list (context/app_commands.def) names one of these.
enum class CommandOwner : std::uint8_t {
  sources_extension, sources_web_drag, eagle, windows, capture, drop, files, harness, harness_turns,
  legacy_store, net, media, library, canvas, chat, attachments, chat_files, knowledge, cloud,
  cloud_generation, cloud_account, cloud_uploads, agent, presentation_graphics, web_search, skills,
  rhino, vuzer, diagnostics, updates, pet, workbench,
};
using CommandBinder = core::Result<void> (*)(commands::CommandRegistry&);

// Every binder with its owner, in binding order.
std::span<const std::pair<CommandOwner, CommandBinder>> command_binders();
CommandOwner command_owner(commands::CommandId id);

// Every command bound to the handler of its subsystem, and the presentation
// engine installed for chat_create_file.
core::Result<std::shared_ptr<commands::CommandRegistry>> build_command_registry();
// Only the commands of `id`'s binder: all one `velmora invoke` call can
// reach, since no handler calls another command. Binding all 310 handlers is
// a tenth of that run.
core::Result<std::shared_ptr<commands::CommandRegistry>> build_command_registry_for(commands::CommandId id);

enum class StartMode { Application, Tool };

// A builder with the states, plug-ins, dispatcher and (for the application)
// setup hook registered in start-up order. The dispatcher is bound to the
// App's handle by attach_dispatcher once the App exists.
struct PreparedApp {
  shell::AppBuilder builder;
  std::shared_ptr<struct DispatcherSlot> dispatcher;
};
// `claim`: the application's hold on its data folder, taken before the
// display opened (shell::InstanceClaim); its single-instance plug-in listens
// with it, its socket kept from children in `tree`'s record.
PreparedApp prepare_app(StartMode mode, platform::ProcessTree& tree, std::shared_ptr<shell::InstanceClaim> claim = nullptr);
void attach_dispatcher(PreparedApp& prepared, shell::App& app, std::shared_ptr<const commands::CommandRegistry> registry);

// Builds the context with an 8 MiB stack: on the main thread when its stack
// may grow that far, else on a thread of its own, waited for.
core::Result<context::ApplicationContext> build_context_with_large_stack();


// Where the running application serves its bridge (its origin, without the
// page's key), once the bridge listens (empty before): a later launch on the
// same data folder is told it.
class ServedDavorePage {
 public:
  // `key_place`: where the address with its key is (davore_key_place).
  void set(std::string origin, std::string key_place);
  std::string origin() const;
  std::string key_place() const;

 private:
  mutable std::mutex mutex_;
  std::string origin_;
  std::string key_place_;
};

// "Velmora is running. Open the davore at URL": printed at start.
std::string davore_address_line(const std::string& url);

// What a later launch prints: where the running one is, never its key (the
// instance socket's reply must open nothing for whoever reads it), and what
// became of the davore: brought forward, not (and why), or still under way.
// `key_place`: where the address with its key is (davore_key_place).
std::string running_instance_line(const std::string& origin, const std::string& key_place,
                                  const shell::HandOverOutcome& outcome);

// What a later launch does in the running instance: takes a canvas
// notification activation from its arguments, then reopens the davore;
// whether the davore came back.
core::Result<void> handle_second_instance(shell::AppHandle app, std::vector<std::string> args, std::string cwd);

}  // namespace velmora::app
