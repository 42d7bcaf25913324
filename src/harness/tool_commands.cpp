/*
 * Adapts two bound commands to the harness functions that do the work, adding what the front end
 * does not send. Both take the window label from the calling window itself, not from an argument.
 */
#include "harness/tool_commands.hpp"

#include "harness/app_access.hpp"
#include "harness/attachment_handover.hpp"
#include "conversations/harness_runtime.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_options.hpp"

namespace velmora::harness {

core::Result<void> answer_app_access_command(const shell::Window& window, commands::Managed<HarnessState> state,
                                             const std::string& challenge, bool allowed) {
  return answer_app_access(state->app_access, window.label(), challenge, allowed);
}

core::Result<core::Json> store_chat_attachment_command(const shell::AppHandle& app, const shell::Window& window,
                                                       commands::Managed<HarnessState> state,
                                                       const commands::PathArg& path) {
  // The members are given by position, so their order must match the record's declaration. The
  // runtime and data folder are looked up anew on each call.
  return hand_over_chat_attachment(*state, {window.label(), path.text,
                                            conversations::locate_harness_runtime(app.options().resource_dir),
                                            shell::resolve_app_data_dir(app)});
}

}  // namespace velmora::harness
