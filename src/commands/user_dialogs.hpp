#pragma once
// The desktop's dialogs (folder picker, open and save dialogs, a question),
// which hold their caller until the user answers. A handler reaches them
// with its leave to wait (may_wait.hpp), so no inline command opens one on
// the event loop.
#include "commands/may_wait.hpp"
#include "platform/dialogs.hpp"
#include "platform/system_services.hpp"
#include "shell/app_handle.hpp"

namespace velmora::commands {

inline platform::Dialogs& user_dialogs(const shell::AppHandle& app, MayWait) { return *app.services().dialogs(); }

}  // namespace velmora::commands
