#pragma once
// The two Blender commands as the command table binds them.
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "commands/bind.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/harness_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::harness {

// desktop_harness_blender_environment
core::Result<core::Json> blender_environment_command(const shell::AppHandle& app, const shell::Window& window,
                                                     commands::Managed<HarnessState> state,
                                                     const std::string& conversation_id);

// desktop_harness_blender_previews
core::Result<core::Json> blender_previews_command(const shell::AppHandle& app, const shell::Window& window,
                                                  commands::Managed<agent::AgentRuntimeState> agent,
                                                  const std::string& conversation_id, const std::string& message_id,
                                                  std::optional<std::vector<std::string>> review_names);

}  // namespace velmora::harness
