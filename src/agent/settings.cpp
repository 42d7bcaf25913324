/*
 * Reads, cleans and writes the agent settings file. Loading decodes the text into a wider record
 * that also holds two older provider keys, uses those to decide whether the stored model survives,
 * and then normalizes; saving normalizes the input, replaces the file and returns what was stored.
 * Both paths go through the same normalization, so callers get the same form from either. No
 * settings are cached here: each load reads the file again.
 */
#include "agent/settings.hpp"

#include <optional>

#include "agent/usage_context.hpp"
#include "core/bytes.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "platform/process_tree.hpp"

namespace velmora::agent {
namespace {

// The file as read: the four settings (absent ones keep their defaults) and
// the provider keys of earlier versions, which steer the model's migration.
struct StoredAgentConfig {
  std::string apiModel{kDefaultAgentModel};
  std::string systemPrompt{kDefaultSystemPrompt};
  std::string approvalMode = "ask";
  bool retainHistory = true;
  // Both stay empty when the file lacks them, which the migration treats differently from a key
  // that is present but blank.
  std::optional<std::string> provider;
  std::optional<std::string> apiProvider;
};

}  // namespace
}  // namespace velmora::agent

// A specialization must be declared in a namespace that encloses the template and before its first
// use, so the agent namespace is closed here and reopened below.
template <>
struct velmora::core::JsonRecord<velmora::agent::StoredAgentConfig> {
  using R = velmora::agent::StoredAgentConfig;
  static constexpr std::string_view name = "AgentConfigFile";
  static constexpr auto fields = std::tuple{core::field("apiModel", &R::apiModel, core::default_if_missing),
                                            core::field("systemPrompt", &R::systemPrompt, core::default_if_missing),
                                            core::field("approvalMode", &R::approvalMode, core::default_if_missing),
                                            core::field("retainHistory", &R::retainHistory, core::default_if_missing),
                                            core::field("provider", &R::provider),
                                            core::field("apiProvider", &R::apiProvider)};
};

namespace velmora::agent {

// Initialized from a literal at compile time, so other static initializers can read it whatever
// their order.
const std::string_view kDefaultSystemPrompt =
    "你是Velmora内置的通用 AI 助手。首要职责是像普通通用 AI 助手一样自然交流。只有当用户明确要求操作素材库、画布、生成图片或"
    "视频、运行 Workflow，或者请求确实需要这些能力时，才调用工具；如果普通文字即可回答，就直接回答。";

AgentConfigFile default_agent_config() {
  return {std::string(kDefaultAgentModel), std::string(kDefaultSystemPrompt), "ask", true};
}

// Replaces a model id that normalizes to nothing with the default, but leaves an emptied system
// prompt empty. Approval falls back to the asking mode for everything except the exact text
// "auto"; "Auto" or a blank therefore becomes "ask".
AgentConfigFile normalize_agent_config(AgentConfigFile config) {
  config.apiModel = normalize_model_id(config.apiModel);
  if (config.apiModel.empty()) config.apiModel = kDefaultAgentModel;
  config.systemPrompt = std::string(core::trim_unicode(config.systemPrompt));
  if (config.approvalMode != "auto") config.approvalMode = "ask";
  return config;
}

AgentConfigFile agent_config_from_text(std::string_view text) {
  // The reader takes only ASCII white space around the object; a byte-order mark is damage.
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // Empty text and a top-level array or scalar end here with the defaults.
  if (start == std::string_view::npos || text[start] != '{') return default_agent_config();
  auto stored = core::decode_json_text<StoredAgentConfig>(text);
  // A decoding failure discards the whole file, not just the offending member.
  if (!stored) return default_agent_config();
  AgentConfigFile config{stored->apiModel, stored->systemPrompt, stored->approvalMode, stored->retainHistory};
  const auto trimmed = [](const std::optional<std::string>& value) {
    return value ? std::optional<std::string>(core::trim_unicode(*value)) : std::nullopt;
  };
  const auto provider = trimmed(stored->provider);
  const auto api_provider = trimmed(stored->apiProvider);
  // Files with neither key skip the migration and keep their model. agent_config_text writes
  // neither, so the first save ends the migration for good.
  if (provider || api_provider) {
    // A non-blank apiProvider wins over provider. With apiProvider "  " and provider "x", the
    // effective value is "x", which is not the wallet, so the model is reset.
    const std::optional<std::string> effective = api_provider && !api_provider->empty() ? api_provider : provider;
    const bool wallet = effective && core::equals_ignore_ascii_case(*effective, "kestrune-wallet");
    const bool codex = provider && core::equals_ignore_ascii_case(*provider, "codex");
    // The older name in provider forces the default model even when apiProvider names the wallet.
    // Only the model is reset; prompt, approval mode and history flag are kept.
    if (codex || !wallet) config.apiModel = kDefaultAgentModel;
  }
  return normalize_agent_config(std::move(config));
}

AgentConfigFile load_agent_config(const shell::AppHandle& app) {
  auto text = storage::read_utf8_file(shell::resolve_app_data_dir(app) / std::string(kAgentConfigFileName),
                                      app.process_tree().kept());
  if (!text) return default_agent_config();
  return agent_config_from_text(*text);
}

// The three provider members are constants added for the caller; they are not stored in the file
// and do not depend on the config.
core::Json serialize_agent_settings(const AgentConfigFile& config) {
  core::Json settings = core::Json::object();
  settings["provider"] = "openai-compatible";
  settings["apiProvider"] = "kestrune-wallet";
  settings["apiCredentialSource"] = "cloud_wallet";
  settings["apiModel"] = config.apiModel;
  settings["systemPrompt"] = config.systemPrompt;
  settings["approvalMode"] = config.approvalMode;
  settings["retainHistory"] = config.retainHistory;
  return settings;
}

std::string agent_config_text(const AgentConfigFile& config) {
  core::Json file = core::Json::object();
  file["apiModel"] = config.apiModel;
  file["systemPrompt"] = config.systemPrompt;
  file["approvalMode"] = config.approvalMode;
  file["retainHistory"] = config.retainHistory;
  return core::write_json(file, core::JsonStyle::Pretty);
}

core::Json agent_load_settings(const shell::AppHandle& app) { return serialize_agent_settings(load_agent_config(app)); }

core::Result<core::Json> agent_save_settings(const shell::AppHandle& app, const AgentSettingsInput& input) {
  // Normalizing before writing keeps the file and the returned settings identical.
  const AgentConfigFile config =
      normalize_agent_config({input.apiModel, input.systemPrompt, input.approvalMode, input.retainHistory});
  const std::string text = agent_config_text(config);
  auto written = storage::replace_file_durably(shell::resolve_app_data_dir(app) / std::string(kAgentConfigFileName),
                                               core::byte_span(text), "agent_config.json", app.random(),
                                               app.process_tree().kept());
  // A failed write is returned as an error, so the caller never gets settings that were not
  // stored.
  VELMORA_TRY(written);
  return serialize_agent_settings(config);
}

}  // namespace velmora::agent
