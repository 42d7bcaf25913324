#pragma once
// The local vision model on an Ollama-compatible server on the loopback
// address: whether the model is installed, installing and starting the
// server, and pulling the model with streamed progress
// (`local-vision-model-progress`).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_runtime_state.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/usual_services.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

inline constexpr std::string_view kDefaultVisionModel = "qwen2.5vl:3b";
// The server's default port and the variable that moves it to another
// loopback port: the platform's, which forwards it to the children too.
inline constexpr std::uint16_t kDefaultOllamaPort = platform::kDefaultOllamaPort;
inline constexpr std::string_view kOllamaPortVariable = platform::kOllamaPortVariable;
inline constexpr std::chrono::seconds kOllamaConnectLimit{8};
inline constexpr std::chrono::seconds kOllamaListLimit{8};
inline constexpr std::chrono::seconds kOllamaPullLimit{3600};
inline constexpr std::chrono::milliseconds kOllamaStartWait{1200};
inline constexpr std::chrono::seconds kOllamaServiceWait{18};
inline constexpr std::chrono::seconds kOllamaServiceRetry{1};
inline constexpr std::string_view kLocalVisionProgressEvent = "local-vision-model-progress";
inline constexpr std::string_view kOllamaServiceHint =
    "未检测到 Ollama 服务，无法下载本地大模型。请先安装并启动 Ollama，然后重试。";

std::string vision_model_name(const std::optional<std::string>& model);
std::string normalize_model_name(std::string_view name);
// "http://127.0.0.1:<port>".
std::string ollama_base_url(const shell::AppHandle& app);
core::Result<bool> list_ollama_models(const shell::AppHandle& app, std::string_view name);

// The commands.
core::Result<core::Json> get_local_vision_model_status(const shell::AppHandle& app,
                                                       const std::optional<std::string>& model);
core::Result<core::Json> install_ollama_silent(const shell::AppHandle& app, const AgentRuntimeState& state);
core::Result<core::Json> ensure_ollama_vision_model(const shell::AppHandle& app, const AgentRuntimeState& state,
                                                    const std::optional<std::string>& model);

}  // namespace velmora::agent
