#pragma once
// chat_vuzer_model: "build" checks the source, runs the engine in a staging
// folder, checks its scene and preview and commits them as the model's next
// revision; "read" returns a stored revision. Builds of one model are
// serialised by a lock file taken without waiting.
#include <cstdint>
#include <optional>
#include <string>

#include "agent/agent_runtime_state.hpp"
#include "commands/bind.hpp"
#include "harness_turns/turn_registry.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"
#include "vuzer/model_store.hpp"

namespace velmora::vuzer {

struct VuzerModelRequest {
  std::string conversation_id;
  std::string operation;
  std::optional<std::string> model_id;
  std::optional<std::uint32_t> expected_revision;
  std::optional<std::string> title;
  std::optional<std::string> code;
};

core::Result<VuzerModelResult> run_vuzer_model_operation(const shell::AppHandle& app, const shell::Window& window,
                                                         agent::AgentRuntimeState& agent,
                                                         harness_turns::TurnsState& turns,
                                                         const VuzerModelRequest& request);

}  // namespace velmora::vuzer
