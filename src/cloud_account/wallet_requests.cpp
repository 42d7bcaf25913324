#include "cloud_account/wallet_requests.hpp"

#include "core/json/record.hpp"

namespace velmora::cloud_account {
namespace {

// A record is never used in part: whatever the reader says, the caller sees
// the fixed invalid-answer text.
template <class T>
core::Result<T> read_wallet_answer(core::Result<core::Json> answer) {
  VELMORA_TRY(answer);
  auto record = core::decode_json<T>(*answer);
  if (!record) return core::fail(cloud::invalid_cloud_answer_text());
  return std::move(*record);
}

}  // namespace

core::Result<CloudAccountResponse> get_cloud_account_summary(const shell::AppHandle& app,
                                                             std::string_view access_token) {
  return read_wallet_answer<CloudAccountResponse>(cloud::execute_cloud_get(app, kAccountPath, access_token));
}

core::Result<CloudCreditUsageResult> get_cloud_credit_usage_page(const shell::AppHandle& app,
                                                                 std::string_view access_token) {
  return read_wallet_answer<CloudCreditUsageResult>(cloud::execute_cloud_get(app, kCreditUsagePath, access_token));
}

core::Result<CreditRedemptionResponse> post_credit_redemption(const shell::AppHandle& app, cloud::Seconds limit,
                                                              std::string_view access_token, std::string_view code) {
  return read_wallet_answer<CreditRedemptionResponse>(
      cloud::execute_cloud_post(app, kRedeemPath, access_token, core::Json{{"code", std::string(code)}}, limit));
}

core::Result<CloudRechargeSession> post_recharge_session(const shell::AppHandle& app, cloud::Seconds limit,
                                                         std::string_view access_token, const core::Json& body) {
  return read_wallet_answer<CloudRechargeSession>(
      cloud::execute_cloud_post(app, kRechargeSessionPath, access_token, body, limit));
}

core::Result<core::Json> post_referral_bind(const shell::AppHandle& app, cloud::Seconds limit,
                                            std::string_view access_token, std::string_view invite_code) {
  return cloud::execute_cloud_post(app, kReferralBindPath, access_token,
                            core::Json{{"inviteCode", std::string(invite_code)}}, limit);
}

}  // namespace velmora::cloud_account
