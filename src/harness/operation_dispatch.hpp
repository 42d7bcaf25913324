#pragma once
// desktop_harness_capability: one harness operation, checked and completed
// with what only the desktop side knows (conversation, project folder,
// permission mode, confirmation tokens), then served by an extension host.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness/dispatch_context.hpp"

namespace velmora::harness {

inline constexpr std::size_t kMaxHarnessRequestBytes = 256'000;
inline constexpr std::string_view kInvalidHarnessRequestText = "无效的 Harness 请求";
inline constexpr std::string_view kNeedsConversationText = "请先打开 Chat 会话";

// The scope of a built-in feature route ("conversation", "project", ...), or
// nothing for an operation outside the route table.
std::optional<std::string_view> feature_route_scope(std::string_view operation);

core::Result<core::Json> dispatch_harness_operation(const DispatchContext& context,
                                                    const std::optional<std::string>& conversation_id,
                                                    core::Json request);

}  // namespace velmora::harness
