#pragma once
// Everything one running application owns, in one place. App owns it;
// AppHandle points at it. Declaration order is destruction order reversed:
// states outlive the runtime that runs code using them. Internal to the shell.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/application_context.hpp"
#include "shell/app_options.hpp"
#include "shell/channels.hpp"
#include "shell/command_call.hpp"
#include "shell/desktop.hpp"
#include "shell/events.hpp"
#include "shell/managed_states.hpp"
#include "shell/runtime.hpp"

namespace velmora::shell {

class AppHandle;
class Plugin;

// Takes a call; false when no command has its name (the call is then dropped
// unanswered and the shell answers it).
using CommandHandler = std::function<bool(CommandCall&&)>;
// Whether a name is a command the handler knows (so a refused page call can
// say "not found", as a trusted call of that name would).
using CommandNames = std::function<bool(std::string_view name)>;
// Whether the handler serves a command's calls on the thread that received
// them, so a thread that may run calls gives them to it there, without the
// event loop (commands::bind_on_caller). Safe from any thread.
using CallerCommands = std::function<bool(std::string_view name)>;
// Runs once on the event loop when it starts; an error ends the application.
using SetupHook = std::function<core::Result<void>(AppHandle)>;

struct AppCore {
  AppCore(const context::ApplicationContext& context_in, AppOptions options_in,
          std::unique_ptr<StateRegistry> states_in);

  const context::ApplicationContext& context;
  const AppOptions options;
  const std::unique_ptr<StateRegistry> states;
  const std::shared_ptr<core::Random> random;
  const std::shared_ptr<platform::SystemServices> services;
  Runtime runtime;
  Desktop desktop;
  EventHub events;
  ChannelRegistry channels;
  std::vector<std::unique_ptr<Plugin>> plugins;
  // The first `plugins_started` plug-ins finished init(); only they are stopped.
  std::size_t plugins_started = 0;
  CommandHandler command_handler;
  CommandNames command_names;
  CallerCommands caller_commands;
  SetupHook setup;
  std::atomic<int> exit_code = 0;
};

}  // namespace velmora::shell
