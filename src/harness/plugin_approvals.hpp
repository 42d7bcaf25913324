#pragma once
// One-time tokens that vouch for the user's decision on a plug-in management
// tool call: issued when the features host reports the decision, consumed
// when the harness submits it. Kept in memory only, for 300 seconds each.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::harness {

inline constexpr std::chrono::seconds kApprovalLifetime{300};
inline constexpr std::size_t kMaxPendingApprovals = 256;
inline constexpr std::size_t kMaxApprovalIdBytes = 300;
inline constexpr std::string_view kApprovalNotFoundText = "未找到此插件调用对应的一次性确认";

struct PluginApproval {
  std::string conversation_id;
  std::string message_id;
  std::string call_id;
  std::string tool_name;
  std::string outcome;  // "allowed-once" or "rejected"
  bool operator==(const PluginApproval&) const = default;
};

enum class ApprovalForm { review, decision };

std::optional<PluginApproval> build_plugin_approval(std::string_view conversation_id, const core::Json& request,
                                                    ApprovalForm form);
bool approval_matches_response(const PluginApproval& approval, const core::Json& result);
// The name back when it ends in ".tgz" or ".tar.gz" (any letter case).
std::optional<std::string> plugin_archive_extension(const std::optional<std::string>& name);

class PluginApprovalList {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  core::Result<std::string> issue(PluginApproval approval, Instant now, core::Random& random);
  core::Result<void> consume(const PluginApproval& approval, std::string_view token, Instant now);

 private:
  struct Pending {
    PluginApproval approval;
    std::string token;
    Instant expiry;
  };
  core::Poisonable<std::vector<Pending>> pending_;
};

}  // namespace velmora::harness
