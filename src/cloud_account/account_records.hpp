#pragma once
// The records in which the cloud service describes the signed-in account
// (user, credit wallet, membership with plan and quotas, referral), and the
// account as the front end receives it. Every value is kept as the service
// sent it: amounts and timestamps stay text, nothing is trimmed or checked
// against a format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"

namespace velmora::cloud_account {

struct CloudUserResponse {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
};

// Credit amounts are decimal texts; a JSON number in their place is refused.
struct CloudWalletSummary {
  std::string available_credits;
  std::string reserved_credits;
  std::string lifetime_granted;
  std::string lifetime_consumed;
};

struct CloudMembershipPlan {
  std::string id;
  std::string code;
  std::string name;
  std::optional<std::string> description;
};

// Every member has a default, so an empty object is a valid quota.
struct CloudMembershipQuota {
  std::string type;
  std::string canonical_model_id;
  std::string model_name;
  std::string period;
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
  std::uint64_t remaining = 0;
  std::string reset_at;
};

struct CloudMembershipSummary {
  std::string id;
  std::string status;
  std::string starts_at;
  std::string expires_at;
  std::optional<std::string> source;
  CloudMembershipPlan plan;
  std::vector<CloudMembershipQuota> quotas;
};

struct CloudReferralSummary {
  std::string invite_code;
  std::optional<bool> bound;
  std::optional<bool> can_bind;
  std::optional<std::string> bind_blocked_reason;
};

struct CloudAccountResponse {
  CloudUserResponse user;
  std::optional<CloudWalletSummary> wallet;
  std::optional<CloudMembershipSummary> membership;
  std::optional<CloudReferralSummary> referral;
};

// The account as the front end receives it: the user's two members lifted to
// the top, the wallet always present. Only ever written.
struct CloudAccountView {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  CloudWalletSummary wallet;
  std::optional<CloudMembershipSummary> membership;
  std::optional<CloudReferralSummary> referral;
};

inline constexpr std::string_view kNoWalletText = "cloud_invalid_response: 当前账号没有钱包";

// From the text of an account answer: a key repeated in one object is refused.
// The reader's own message is for logs only; callers answer their own text.
core::Result<CloudAccountResponse> read_cloud_account_text(std::string_view text);
// From an already parsed value (the `account` member of the login answer).
core::Result<CloudAccountResponse> read_cloud_account_value(const core::Json& value);

// The view of an account, or kNoWalletText when it has no wallet.
core::Result<CloudAccountView> require_account_wallet(const CloudAccountResponse& account);

// Appends the view as one compact JSON object, members in their fixed order,
// every key written (none as null stands for "absent").
void write_cloud_account_view(const CloudAccountView& view, std::string& out);
// The view's JSON text, as get_cloud_account answers it.
std::string serialize_cloud_account(const CloudAccountView& view);
// The same view as a JSON value, for results that embed it.
core::Json cloud_account_view_json(const CloudAccountView& view);

}  // namespace velmora::cloud_account

namespace velmora::core {

template <>
struct JsonRecord<cloud_account::CloudUserResponse> {
  using T = cloud_account::CloudUserResponse;
  static constexpr std::string_view name = "CloudUserResponse";
  static constexpr auto fields = std::tuple{field("email", &T::email), field("displayName", &T::display_name)};
};

template <>
struct JsonRecord<cloud_account::CloudWalletSummary> {
  using T = cloud_account::CloudWalletSummary;
  static constexpr std::string_view name = "CloudWalletSummary";
  static constexpr auto fields =
      std::tuple{field("availableCredits", &T::available_credits), field("reservedCredits", &T::reserved_credits),
                 field("lifetimeGranted", &T::lifetime_granted), field("lifetimeConsumed", &T::lifetime_consumed)};
};

template <>
struct JsonRecord<cloud_account::CloudMembershipPlan> {
  using T = cloud_account::CloudMembershipPlan;
  static constexpr std::string_view name = "CloudMembershipPlan";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("code", &T::code), field("name", &T::name),
                                            field("description", &T::description)};
};

template <>
struct JsonRecord<cloud_account::CloudMembershipQuota> {
  using T = cloud_account::CloudMembershipQuota;
  static constexpr std::string_view name = "CloudMembershipQuota";
  static constexpr auto fields = std::tuple{field("type", &T::type, default_if_missing),
                                            field("canonicalModelId", &T::canonical_model_id, default_if_missing),
                                            field("modelName", &T::model_name, default_if_missing),
                                            field("period", &T::period, default_if_missing),
                                            field("limit", &T::limit, default_if_missing),
                                            field("used", &T::used, default_if_missing),
                                            field("remaining", &T::remaining, default_if_missing),
                                            field("resetAt", &T::reset_at, default_if_missing)};
};

template <>
struct JsonRecord<cloud_account::CloudMembershipSummary> {
  using T = cloud_account::CloudMembershipSummary;
  static constexpr std::string_view name = "CloudMembershipSummary";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),         field("status", &T::status), field("startsAt", &T::starts_at),
                 field("expiresAt", &T::expires_at), field("source", &T::source), field("plan", &T::plan),
                 field("quotas", &T::quotas, default_if_missing)};
};

template <>
struct JsonRecord<cloud_account::CloudReferralSummary> {
  using T = cloud_account::CloudReferralSummary;
  static constexpr std::string_view name = "CloudReferralSummary";
  static constexpr auto fields = std::tuple{field("inviteCode", &T::invite_code), field("bound", &T::bound),
                                            field("canBind", &T::can_bind),
                                            field("bindBlockedReason", &T::bind_blocked_reason)};
};

template <>
struct JsonRecord<cloud_account::CloudAccountResponse> {
  using T = cloud_account::CloudAccountResponse;
  static constexpr std::string_view name = "CloudAccountResponse";
  static constexpr auto fields = std::tuple{field("user", &T::user), field("wallet", &T::wallet),
                                            field("membership", &T::membership), field("referral", &T::referral)};
};

template <>
struct JsonRecord<cloud_account::CloudAccountView> {
  using T = cloud_account::CloudAccountView;
  static constexpr std::string_view name = "CloudAccountView";
  static constexpr auto fields =
      std::tuple{field("email", &T::email), field("displayName", &T::display_name), field("wallet", &T::wallet),
                 field("membership", &T::membership), field("referral", &T::referral)};
};

}  // namespace velmora::core
