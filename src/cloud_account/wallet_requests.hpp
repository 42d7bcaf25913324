#pragma once
// The account and wallet requests of the cloud service, each one instance of
// the cloud request procedure's executors: the account, the wallet usage page,
// a credit redemption, a checkout session and a referral binding. A 2xx answer
// that does not read as its record is "cloud_invalid_response: 额度服务器返回格式无效";
// every other failure is the procedure's own text.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cloud_account/account_records.hpp"
#include "cloud/request.hpp"
#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_account {

inline constexpr std::string_view kAccountPath = "/v1/account";
// Only the first page is ever asked for; the cursor is passed on, never sent.
inline constexpr std::string_view kCreditUsagePath = "/v1/wallet/usage?limit=50";
inline constexpr std::string_view kRedeemPath = "/v1/wallet/redeem";
inline constexpr std::string_view kRechargeSessionPath = "/v1/recharge/session";
inline constexpr std::string_view kReferralBindPath = "/v1/referrals/bind";
// Every wallet POST is limited to this per attempt.
inline constexpr cloud::Seconds kWalletPostLimit{20};

struct CloudCreditUsageEntry {
  std::string id;
  std::optional<std::string> request_id;
  std::string type;
  std::string amount;
  std::string balance_after;
  std::optional<std::string> description;
  std::string created_at;
};

struct CloudCreditUsageResult {
  std::vector<CloudCreditUsageEntry> items;
  std::optional<std::string> next_cursor;
  std::optional<std::string> available_credits;
};

struct CreditRedemptionResponse {
  std::string redeemed_credits;
  CloudWalletSummary wallet;
};

struct CloudRechargeSession {
  std::string url;
  std::optional<std::string> expires_at;
};

core::Result<CloudAccountResponse> get_cloud_account_summary(const shell::AppHandle& app,
                                                             std::string_view access_token);
core::Result<CloudCreditUsageResult> get_cloud_credit_usage_page(const shell::AppHandle& app,
                                                                 std::string_view access_token);
core::Result<CreditRedemptionResponse> post_credit_redemption(const shell::AppHandle& app, cloud::Seconds limit,
                                                              std::string_view access_token, std::string_view code);
core::Result<CloudRechargeSession> post_recharge_session(const shell::AppHandle& app, cloud::Seconds limit,
                                                         std::string_view access_token, const core::Json& body);
// The answer may be any JSON value; its content is not used.
core::Result<core::Json> post_referral_bind(const shell::AppHandle& app, cloud::Seconds limit,
                                            std::string_view access_token, std::string_view invite_code);

}  // namespace velmora::cloud_account

namespace velmora::core {

template <>
struct JsonRecord<cloud_account::CloudCreditUsageEntry> {
  using T = cloud_account::CloudCreditUsageEntry;
  static constexpr std::string_view name = "CloudCreditUsageEntry";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),         field("requestId", &T::request_id),
                 field("type", &T::type),     field("amount", &T::amount),
                 field("balanceAfter", &T::balance_after), field("description", &T::description),
                 field("createdAt", &T::created_at)};
};

template <>
struct JsonRecord<cloud_account::CloudCreditUsageResult> {
  using T = cloud_account::CloudCreditUsageResult;
  static constexpr std::string_view name = "CloudCreditUsageResult";
  static constexpr auto fields = std::tuple{field("items", &T::items), field("nextCursor", &T::next_cursor),
                                            field("availableCredits", &T::available_credits)};
};

template <>
struct JsonRecord<cloud_account::CreditRedemptionResponse> {
  using T = cloud_account::CreditRedemptionResponse;
  static constexpr std::string_view name = "CreditRedemptionResponse";
  static constexpr auto fields =
      std::tuple{field("redeemedCredits", &T::redeemed_credits), field("wallet", &T::wallet)};
};

template <>
struct JsonRecord<cloud_account::CloudRechargeSession> {
  using T = cloud_account::CloudRechargeSession;
  static constexpr std::string_view name = "CloudRechargeSession";
  static constexpr auto fields = std::tuple{field("url", &T::url), field("expiresAt", &T::expires_at)};
};

}  // namespace velmora::core
