/*
 * Ties a user's answer to a plugin confirmation to the exact call it was given for.
 * build_plugin_approval reduces a review or a decision to the same five values, so the two can be
 * compared. PluginApprovalList stores the reviewed one with a token and an expiry, and gives it up
 * once to a decision that matches. Its entries are shared behind a lock, which both issue and
 * consume hold throughout.
 */
#include "harness/plugin_approvals.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace velmora::harness {
namespace {

bool is_plugin_management_tool(std::string_view name) {
  return name == "plugin_manager" || name == "plugin_market" || name.starts_with("zandel_plugin__");
}

// With bounded set, an empty or overlong text counts as missing, which is how the ids are checked.
std::optional<std::string> approval_text_member(const core::Json& request, const char* key, bool bounded) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_string()) return std::nullopt;
  auto text = found->get<std::string>();
  if (bounded && (text.empty() || text.size() > kMaxApprovalIdBytes)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<PluginApproval> build_plugin_approval(std::string_view conversation_id, const core::Json& request,
                                                    ApprovalForm form) {
  if (!request.is_object()) return std::nullopt;
  // The two forms name their members differently: a review has toolName and a boolean allowOnce, a
  // decision has name and outcome. allowOnce false and outcome "rejected" give the same approval.
  const bool review = form == ApprovalForm::review;
  auto tool = approval_text_member(request, review ? "toolName" : "name", false);
  if (!tool || !is_plugin_management_tool(*tool)) return std::nullopt;
  std::string outcome;
  if (review) {
    const auto allow = request.find("allowOnce");
    if (allow == request.end() || !allow->is_boolean()) return std::nullopt;
    outcome = allow->get<bool>() ? "allowed-once" : "rejected";
  } else {
    auto given = approval_text_member(request, "outcome", false);
    if (!given || (*given != "allowed-once" && *given != "rejected")) return std::nullopt;
    outcome = std::move(*given);
  }
  auto message = approval_text_member(request, "messageId", true);
  auto call = approval_text_member(request, "callId", true);
  if (!message || !call) return std::nullopt;
  return PluginApproval{std::string(conversation_id), std::move(*message), std::move(*call), std::move(*tool),
                        std::move(outcome)};
}

bool approval_matches_response(const PluginApproval& approval, const core::Json& result) {
  if (!result.is_object()) return false;
  const std::pair<const char*, const std::string*> fields[] = {{"conversationId", &approval.conversation_id},
                                                               {"messageId", &approval.message_id},
                                                               {"callId", &approval.call_id},
                                                               {"outcome", &approval.outcome}};
  // A missing or non-string member counts as a mismatch. The tool name is not among the fields
  // compared.
  return std::ranges::all_of(fields, [&](const auto& field) {
    const auto found = result.find(field.first);
    return found != result.end() && found->is_string() && found->template get<std::string>() == *field.second;
  });
}

std::optional<std::string> plugin_archive_extension(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string lower = core::ascii_lower(*name);
  // The test ignores ASCII case, but the name is returned as given: "Tool.TGZ" passes and keeps
  // its capitals.
  if (lower.ends_with(".tgz") || lower.ends_with(".tar.gz")) return name;
  return std::nullopt;
}

core::Result<std::string> PluginApprovalList::issue(PluginApproval approval, Instant now, core::Random& random) {
  auto list = pending_.lock();
  if (!list) return core::fail(std::string("无法记录插件确认"));
  // Pruning comes before the limit check, so expired entries take up no room. An older entry for
  // the same call goes too: after a second review of it, only the newer token works.
  std::erase_if(**list, [&](const Pending& entry) {
    return entry.expiry <= now || (entry.approval.conversation_id == approval.conversation_id &&
                                   entry.approval.call_id == approval.call_id);
  });
  if ((*list)->size() >= kMaxPendingApprovals) return core::fail(std::string("等待提交的插件确认太多，请稍后再试"));
  std::string token = random.hex(16);
  (*list)->push_back({std::move(approval), token, now + kApprovalLifetime});
  return token;
}

core::Result<void> PluginApprovalList::consume(const PluginApproval& approval, std::string_view token, Instant now) {
  auto list = pending_.lock();
  if (!list) return core::fail(std::string("无法读取插件确认"));
  // An entry is already expired at the very instant of its expiry, as in issue.
  std::erase_if(**list, [&](const Pending& entry) { return entry.expiry <= now; });
  // Approval and token must match the same entry. A failed attempt leaves the entry pending, so
  // the correct decision can still follow.
  const auto found = std::ranges::find_if(
      **list, [&](const Pending& entry) { return entry.approval == approval && entry.token == token; });
  if (found == (*list)->end()) return core::fail(std::string(kApprovalNotFoundText));
  (*list)->erase(found);
  return {};
}

}  // namespace velmora::harness
