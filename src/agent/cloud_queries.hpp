#pragma once
// The agent's two one-shot cloud requests: the chat model list and the
// inspiration analysis of one library item.
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_runtime_state.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

inline constexpr std::string_view kChatModelsPath = "/v1/ai/models";

// The texts of `models` in a 2xx answer; any other shape gives none.
std::vector<std::string> chat_model_ids(const core::Json& answer);
core::Result<std::vector<std::string>> list_cloud_chat_models(const shell::AppHandle& app);

struct AgentInspirationAnalysisRequest {
  std::string itemId;
  std::string imageSource;
  std::vector<std::string> userTags;
  std::vector<std::string> userNotes;
  std::optional<core::Json> existingProfile;
};

// "inspiration-" + the time in nanoseconds as lower-case hexadecimal.
std::string inspiration_request_id(const shell::AppHandle& app);
core::Result<core::Json> analyze_inspiration(const shell::AppHandle& app, AgentRuntimeState& state,
                                             const AgentInspirationAnalysisRequest& request);

}  // namespace velmora::agent
