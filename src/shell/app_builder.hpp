#pragma once
// Assembles the application: managed states, plug-ins, the command handler and
// the setup hook are registered first; build() then makes the App from the
// application context. Registration mistakes (a state type or plug-in name
// given twice) are remembered and make build() fail with the first of them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/app_options.hpp"
#include "shell/managed_states.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell {

inline constexpr std::string_view kNoProcessTreeText = "the application was given no process tree";

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  template <class T>
  AppBuilder& manage(std::unique_ptr<T> state) {
    remember(states_->manage(std::move(state)));
    return *this;
  }
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);
  // The names the handler knows; without it every name counts as known.
  AppBuilder& command_names(CommandNames names);
  // The commands served on their caller's thread; without it, none.
  AppBuilder& caller_commands(CallerCommands commands);
  AppBuilder& setup(SetupHook hook);

  // Initialises the plug-ins in registration order, then creates the windows
  // the context declares, in their order. `context` must outlive the App.
  // The builder is spent afterwards. Options without a process tree fail
  // with kNoProcessTreeText.
  core::Result<std::unique_ptr<App>> build(const context::ApplicationContext& context, AppOptions options);

 private:
  void remember(core::Result<void> outcome);

  std::unique_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  CommandNames names_;
  CallerCommands caller_commands_;
  SetupHook setup_;
  std::optional<std::string> error_;
};

// The window to create for one declared in the configuration.
WindowOptions window_options_from_config(const context::WindowConfig& config);

}  // namespace velmora::shell
