#pragma once
// The application's exit stops the work still running: every harness chat
// and local tool call (with the commands it runs), every turn and the
// extension hosts, so a close answers each with its stop text at once
// instead of waiting out their time limits. The plug-in is stopped first of
// all, before the task pools are drained.
#include <memory>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::app {

std::unique_ptr<shell::Plugin> make_work_stop_plugin();

// Raises the stop of everything above; safe to call more than once.
void stop_running_work(const shell::AppHandle& app);

}  // namespace velmora::app
