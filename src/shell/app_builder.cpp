/*
 * Gathers registrations and turns them into a running set of parts. build() moves them into an
 * AppCore, hands that to an App, then initialises plug-ins and creates windows, so a plug-in's
 * init() already finds the command handler and the states in place. A registration error waits in
 * error_ until build() reports it. The App comes back with its event loop not yet started.
 */
#include "shell/app_builder.hpp"

#include "platform/system_services.hpp"

namespace velmora::shell {

// Members initialise in declaration order, so the later ones read the member options, not the
// moved-from options_in. The default random source is a shared_ptr with no owner: it points at the
// process-wide object and never deletes it. Without given services, process_tree is dereferenced
// here, so it must not be null.
AppCore::AppCore(const context::ApplicationContext& context_in, AppOptions options_in,
                 std::unique_ptr<StateRegistry> states_in)
    : context(context_in),
      options(std::move(options_in)),
      states(std::move(states_in)),
      random(options.random ? options.random : std::shared_ptr<core::Random>(std::shared_ptr<void>(), &core::os_random())),
      services(options.services ? options.services : std::make_shared<platform::SystemServices>(*options.process_tree)),
      runtime(options.clock, options.runtime),
      desktop(runtime.loop(), options.monitors, options.window_system ? options.window_system() : nullptr) {}

AppBuilder::AppBuilder() : states_(std::make_unique<StateRegistry>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

// Keeps the first failure only: after a duplicate state and then a duplicate plug-in, build()
// reports the state.
void AppBuilder::remember(core::Result<void> outcome) {
  if (!outcome && !error_) error_ = std::move(outcome.error());
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  for (const auto& known : plugins_) {
    if (known->name() == plugin->name()) {
      // The plug-in registered first stays; the newcomer is destroyed when this call ends, and the
      // call chain goes on.
      remember(core::fail("plugin " + std::string(plugin->name()) + " is already registered"));
      return *this;
    }
  }
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  // A second call replaces the handler without an error, unlike a repeated plug-in name.
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::command_names(CommandNames names) {
  names_ = std::move(names);
  return *this;
}

AppBuilder& AppBuilder::caller_commands(CallerCommands commands) {
  caller_commands_ = std::move(commands);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

WindowOptions window_options_from_config(const context::WindowConfig& config) {
  WindowOptions options;
  options.label = config.label;
  options.url = config.url;
  options.title = config.title;
  options.size = {config.width, config.height};
  // One bound is enough to set a minimum, and the other becomes 0: a min_width of 400 alone gives
  // 400 by 0.
  if (config.min_width || config.min_height) {
    options.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
  }
  // A position needs both coordinates; x without y is ignored.
  if (config.x && config.y) options.position = LogicalPosition{*config.x, *config.y};
  options.center = config.center;
  options.resizable = config.resizable;
  options.fullscreen = config.fullscreen;
  options.transparent = config.transparent;
  options.decorations = config.decorations;
  options.always_on_top = config.always_on_top;
  options.skip_taskbar = config.skip_taskbar;
  options.visible = config.visible;
  options.shadow = config.shadow;
  options.drag_drop_enabled = config.drag_drop_enabled;
  return options;
}

core::Result<std::unique_ptr<App>> AppBuilder::build(const context::ApplicationContext& context,
                                                     AppOptions options) {
  // Both checks come before anything is moved out of the builder or constructed.
  if (error_) return core::fail(*error_);
  if (options.process_tree == nullptr) return core::fail(std::string(kNoProcessTreeText));
  auto owned = std::make_unique<AppCore>(context, std::move(options), std::move(states_));
  // Stays valid after `owned` moves into the App, since only the pointer changes hands.
  AppCore& parts = *owned;
  parts.plugins = std::move(plugins_);
  parts.command_handler = std::move(handler_);
  parts.command_names = std::move(names_);
  parts.caller_commands = std::move(caller_commands_);
  parts.setup = std::move(setup_);
  // From here on the App owns every thread; on failure its destructor stops
  // the plug-ins and joins them.
  auto app = std::make_unique<App>(std::move(owned));

  for (const auto& plugin : parts.plugins) {
    if (auto ready = plugin->init(app->handle()); !ready) {
      return core::fail("plugin " + std::string(plugin->name()) + " failed to initialise: " + ready.error());
    }
    // Counted only after init() succeeds: if the third plug-in fails, the count is 2, and shutdown
    // stops the second, then the first.
    ++parts.plugins_started;
  }
  for (const context::WindowConfig& window : context.config.windows) {
    if (!window.create) continue;
    if (auto created = app->desktop().create_window(window_options_from_config(window)); !created) {
      return core::fail("window " + window.label + " could not be created: " + created.error());
    }
  }
  return app;
}

}  // namespace velmora::shell
