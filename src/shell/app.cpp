#include "shell/app.hpp"

#include <cstdio>
#include <future>

#include "platform/dialogs.hpp"
#include "platform/system_services.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell {

App::App(std::unique_ptr<AppCore> core) : core_(std::move(core)) {}

App::~App() { shutdown(); }

core::Result<void> App::begin_loop() {
  std::lock_guard lock(lifecycle_mutex_);
  if (loop_started_ || shut_down_) return core::fail("the event loop has already run");
  loop_started_ = true;
  // The setup hook is the first thing the loop does.
  core_->runtime.post([this] {
    if (!core_->setup) return;
    auto setup = core_->setup(handle());
    if (!setup) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", setup.error().c_str());
      handle().exit(1);
    }
  });
  return {};
}

int App::run(Task first) {
  if (auto began = begin_loop(); !began) {
    std::fprintf(stderr, "%s\n", began.error().c_str());
    return 1;
  }
  if (first) core_->runtime.post(std::move(first));
  core_->runtime.loop().run();
  return shutdown();
}

core::Result<void> App::start_background() {
  if (auto began = begin_loop(); !began) return began;
  // The loop thread takes its role when run() starts; wait for that, so that
  // from here on the caller's window operations are forwarded to it.
  std::promise<void> running;
  std::future<void> ready = running.get_future();
  EventLoop& loop = core_->runtime.loop();
  loop_thread_ = std::thread([&loop, running = std::move(running)]() mutable {
    bool signalled = false;
    loop.run([&] {
      running.set_value();
      signalled = true;
    });
    if (!signalled) running.set_value();  // the loop was stopped before it ran
  });
  ready.wait();
  return {};
}

int App::shutdown() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    if (shut_down_) return core_->exit_code.load();
    shut_down_ = true;
  }
  core_->runtime.loop().stop();
  // A dialog still open waits for the user on a worker the runtime joins
  // below: it is closed now, so the program ends at once.
  if (core_->services) core_->services->dialogs()->close_all();
  if (loop_thread_.joinable()) loop_thread_.join();
  for (std::size_t i = core_->plugins_started; i > 0; --i) core_->plugins[i - 1]->stop();
  core_->runtime.shutdown();
  return core_->exit_code.load();
}

Plugin* App::plugin(std::string_view name) const {
  for (const auto& plugin : core_->plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

bool App::invoke_command(CommandCall&& call) const {
  return core_->command_handler && core_->command_handler(std::move(call));
}

bool App::knows_command(std::string_view name) const {
  return !core_->command_names || core_->command_names(name);
}

bool App::runs_on_caller(std::string_view name) const {
  return core_->caller_commands && core_->caller_commands(name);
}

std::string App::page_scripts() const {
  std::string scripts;
  for (const auto& plugin : core_->plugins) {
    const std::string_view script = plugin->page_script();
    if (script.empty()) continue;
    if (!scripts.empty()) scripts += '\n';
    scripts += script;
  }
  return scripts;
}

}  // namespace velmora::shell
