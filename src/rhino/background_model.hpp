#pragma once
// Modelling requests to a plug-in instance ("velmora/backgroundModel" on
// its /mcp route) and the reading of a JSON-RPC answer that both the
// instances and the headless program give.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

inline constexpr std::size_t kMaxKernelMessageChars = 500;
inline constexpr std::string_view kNoBackgroundResultText = "Rhino 插件未返回后台建模结果。";

// The answer's `result`; its `error.message` (at most 500 characters) as
// the failure; `missing` when it has neither.
core::Result<core::Json> json_rpc_result(const core::Json& answer, std::string_view missing);

struct BackgroundModelRequest {
  std::string_view conversation_id;
  std::string_view workspace_id;
  int major = 9;
  std::string_view tool;
  const core::Json& arguments;
};

core::Result<core::Json> send_background_model_request(const std::filesystem::path& beta_folder,
                                                       std::string_view instance_id,
                                                       const BackgroundModelRequest& request);

// The same request abandoned after `limit` with "后台归档预览超时".
core::Result<core::Json> send_background_model_request_within(const std::filesystem::path& beta_folder,
                                                              std::string_view instance_id,
                                                              const BackgroundModelRequest& request,
                                                              std::chrono::milliseconds limit);

}  // namespace velmora::rhino
