#pragma once
// A plug-in of the shell: a named bundle of operations that pages call as
// "plugin:NAME|OP", with an optional script put into every page and a hook
// that runs while the application is built.
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"

namespace velmora::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Runs once while the application is built, in registration order, after
  // the managed states are in place and before the windows are created. An
  // error stops the build. (The single-instance plug-in may end the process here.)
  virtual core::Result<void> init(AppHandle /*app*/) { return {}; }

  // Script run in every page before the page's own; empty for none.
  virtual std::string_view page_script() const { return {}; }

  // Takes an admitted "plugin:NAME|OP" call. Returns false, leaving `call`
  // untouched, when the plug-in offers no operation `operation`; the shell
  // then answers "Command OP not found".
  virtual bool handle(std::string_view /*operation*/, CommandCall&& /*call*/) { return false; }

  // Ends what init() started (threads, sockets). Called once while the
  // application shuts down, in reverse registration order, for each plug-in
  // whose init() succeeded. (A failing init() cleans up after itself.)
  virtual void stop() {}
};

}  // namespace velmora::shell
