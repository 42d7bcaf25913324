#pragma once
// One running application: built by AppBuilder, it owns the runtime, the
// desktop, events, channels, plug-ins and managed states. The event loop runs
// either on the caller's thread (run(), as main and the command-line tool
// do) or on a thread of its own (start_background(), for tests).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "shell/app_core.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"
#include "shell/task.hpp"

namespace velmora::shell {

class Plugin;

class App {
 public:
  explicit App(std::unique_ptr<AppCore> core);
  ~App();  // shutdown()
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppHandle handle() { return AppHandle(*core_); }
  const context::ApplicationContext& context() const { return core_->context; }
  const AppOptions& options() const { return core_->options; }
  Runtime& runtime() { return core_->runtime; }
  Desktop& desktop() { return core_->desktop; }
  EventHub& events() { return core_->events; }
  ChannelRegistry& channels() { return core_->channels; }

  // Runs the event loop on the calling thread: the setup hook first, then
  // `first` (if any), then everything posted, until AppHandle::exit(). Then
  // shuts everything down and returns the exit code. A failing setup hook
  // ends the run with code 1.
  int run(Task first = {});
  // Runs the event loop on a thread of its own; returns once that thread is
  // the loop thread. Fails when the loop already ran.
  core::Result<void> start_background();
  // Stops the loop, stops the plug-ins, joins every thread; returns the exit
  // code (0 unless exit() said otherwise). Idempotent; never call it from a
  // thread of the App itself.
  int shutdown();

  // The registered plug-in named `name`, or nullptr.
  Plugin* plugin(std::string_view name) const;
  // Gives `call` to the command handler; false when there is none or it did
  // not take the call.
  bool invoke_command(CommandCall&& call) const;
  // False only for a name the command handler said it does not know.
  bool knows_command(std::string_view name) const;
  // Whether the command handler serves `name` on the calling thread.
  bool runs_on_caller(std::string_view name) const;
  // The page scripts of all plug-ins, in registration order, one after the other.
  std::string page_scripts() const;

 private:
  core::Result<void> begin_loop();

  std::unique_ptr<AppCore> core_;
  std::mutex lifecycle_mutex_;
  bool loop_started_ = false;
  bool shut_down_ = false;
  std::thread loop_thread_;
};

}  // namespace velmora::shell
