#pragma once
// desktop_harness_capability: one harness operation, checked and completed
// with what only the desktop side knows (conversation, project folder,
// permission mode, confirmation tokens), then served by an extension host.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/workspace_roots.hpp"

namespace velmora::harness {

struct HarnessState;

inline constexpr std::size_t kMaxHarnessRequestBytes = 256'000;
inline constexpr std::string_view kInvalidHarnessRequestText = "无效的 Harness 请求";
inline constexpr std::string_view kNeedsConversationText = "请先打开 Chat 会话";

// The scope of a built-in feature route ("conversation", "project", ...), or
// nothing for an operation outside the route table.
std::optional<std::string_view> feature_route_scope(std::string_view operation);

// What the dispatch asks of the rest of the application.
struct DispatchServices {
  // The signed-in account's wallet account key, for the automation routes.
  std::function<core::Result<std::string>()> wallet_account_key;
  // The answer to "github_public_files", read by the web reading side.
  std::function<core::Result<core::Json>(const core::Json& request)> read_github_files;
};

struct DispatchContext {
  HarnessState& state;
  ConversationPlaces places;
  std::optional<std::filesystem::path> runtime_dir;
  DispatchServices services;
};

core::Result<core::Json> dispatch_harness_operation(const DispatchContext& context,
                                                    const std::optional<std::string>& conversation_id,
                                                    core::Json request);

}  // namespace velmora::harness
