#pragma once
// What every handler, plug-in and service gets from the running application:
// its context and options, the managed states, events, windows, the runtime
// and channels. A cheap copyable pointer; valid for the life of the App.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/managed_states.hpp"

namespace velmora::context {
struct ApplicationContext;
}
namespace velmora::core {
class Clock;
class Random;
}
namespace velmora::platform {
class ProcessTree;
class SystemServices;
}

namespace velmora::shell {

struct AppCore;
struct AppOptions;
class ChannelRegistry;
class Desktop;
class EventHub;
class Runtime;

// "state not managed for field `<field>` on command `<command>`; ..."
std::string state_not_managed_text(std::string_view command, std::string_view field);

class AppHandle {
 public:
  explicit AppHandle(AppCore& core) : core_(&core) {}

  const context::ApplicationContext& context() const;
  // The application identifier of the context ("com.velmora.app").
  const std::string& identifier() const;
  const AppOptions& options() const;

  // The managed state of type T. `command` and `field` name the command and
  // its parameter in the error text when no such state is managed.
  template <class T>
  core::Result<std::reference_wrapper<T>> state(std::string_view command, std::string_view field = "state") const {
    if (T* found = states().find<T>()) return std::ref(*found);
    return core::fail(state_not_managed_text(command, field));
  }
  template <class T>
  T* try_state() const {
    return states().find<T>();
  }
  // Adds a state while the application runs; fails when the type is managed already.
  template <class T>
  core::Result<void> manage(std::unique_ptr<T> state) const {
    return states().manage(std::move(state));
  }

  // To every window / to the windows labelled `window_label`.
  core::Result<void> emit(std::string_view event, core::Json payload) const;
  core::Result<void> emit_to(std::string_view window_label, std::string_view event, core::Json payload) const;

  // The application's clock, random source and operating-system services
  // (from the options, else the system's).
  const core::Clock& clock() const;
  core::Random& random() const;
  platform::SystemServices& services() const;
  // The tree of this process (AppOptions::process_tree): what starts a
  // child, or listens where a child must not reach, is handed it from here.
  platform::ProcessTree& process_tree() const;

  Desktop& desktop() const;
  Runtime& runtime() const;
  ChannelRegistry& channels() const;
  EventHub& events() const;

  // Ends the event loop; App::run() then returns `code`. Safe from any thread.
  void exit(int code) const;

 private:
  StateRegistry& states() const;
  AppCore* core_;
};

}  // namespace velmora::shell
