#pragma once
// The command bodies of the application-access answer and the attachment
// hand-over, as bind_harness_commands binds them.
#include <string>

#include "commands/bind.hpp"
#include "commands/path_arg.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/harness_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::harness {

// desktop_harness_answer_app_access
core::Result<void> answer_app_access_command(const shell::Window& window, commands::Managed<HarnessState> state,
                                             const std::string& challenge, bool allowed);

// desktop_harness_store_chat_attachment
core::Result<core::Json> store_chat_attachment_command(const shell::AppHandle& app, const shell::Window& window,
                                                       commands::Managed<HarnessState> state,
                                                       const commands::PathArg& path);

}  // namespace velmora::harness
