#pragma once
// The agent settings in `agent_config.json`: model id, system prompt,
// approval mode and history flag. The provider is always the cloud wallet.
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

inline constexpr std::string_view kDefaultAgentModel = "kestrune-agent";
inline constexpr std::string_view kAgentConfigFileName = "agent_config.json";
extern const std::string_view kDefaultSystemPrompt;

struct AgentConfigFile {
  std::string apiModel;
  std::string systemPrompt;
  std::string approvalMode;
  bool retainHistory = true;
};

// What agent_save_settings reads: all four members required.
struct AgentSettingsInput {
  std::string apiModel;
  std::string systemPrompt;
  std::string approvalMode;
  bool retainHistory = true;
};

AgentConfigFile default_agent_config();
AgentConfigFile normalize_agent_config(AgentConfigFile config);
// The settings from `text` (the file's content); the defaults for anything unreadable.
AgentConfigFile agent_config_from_text(std::string_view text);
// Never fails: whatever goes wrong gives the defaults.
AgentConfigFile load_agent_config(const shell::AppHandle& app);
// {"provider","apiProvider","apiCredentialSource","apiModel","systemPrompt","approvalMode","retainHistory"}.
core::Json serialize_agent_settings(const AgentConfigFile& config);
// The file's bytes: pretty-printed, two-space indent, declared order.
std::string agent_config_text(const AgentConfigFile& config);

// The commands.
core::Json agent_load_settings(const shell::AppHandle& app);
core::Result<core::Json> agent_save_settings(const shell::AppHandle& app, const AgentSettingsInput& input);

}  // namespace velmora::agent
