#include "cloud_account/wallet_commands.hpp"

#include "cloud_account/account_records.hpp"
#include "cloud_account/wallet_requests.hpp"
#include "cloud/session_store.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace velmora::cloud_account {
namespace {

// The account the cloud reports now, as the front end receives it.
core::Result<core::Json> fresh_account_view(const shell::AppHandle& app, std::string_view token) {
  auto account = get_cloud_account_summary(app, token);
  VELMORA_TRY(account);
  auto view = require_account_wallet(*account);
  VELMORA_TRY(view);
  return cloud_account_view_json(*view);
}

}  // namespace

core::Result<std::string> check_redeem_code(std::string_view code) {
  const std::string_view trimmed = core::trim_unicode(code);
  if (trimmed.size() < kMinRedeemCodeBytes || trimmed.size() > kMaxRedeemCodeBytes) {
    return core::fail(std::string(kInvalidRedeemCodeText));
  }
  return std::string(trimmed);
}

core::Result<std::string> normalize_invite_code(std::string_view invite_code) {
  std::string normalised = core::ascii_upper(core::trim_unicode(invite_code));
  if (normalised.size() < kMinInviteCodeBytes || normalised.size() > kMaxInviteCodeBytes) {
    return core::fail(std::string(kInvalidInviteCodeText));
  }
  return normalised;
}

// The account commands take a renewed session, so the account they answer
// with is the one the cloud reports now.
core::Result<core::Json> get_cloud_account(const shell::AppHandle& app) {
  auto session = cloud::current_cloud_session(app, cloud::SessionRenewal::always);
  VELMORA_TRY(session);
  return fresh_account_view(app, session->access_token);
}

core::Result<core::Json> get_cloud_credit_usage(const shell::AppHandle& app) {
  auto token = cloud::signed_in_access_token(app);
  VELMORA_TRY(token);
  auto usage = get_cloud_credit_usage_page(app, *token);
  VELMORA_TRY(usage);
  if (!usage->available_credits) {
    // The page left the balance out: the account's wallet has it. A failed
    // account request fails the command; the page alone is not an answer.
    auto account = get_cloud_account_summary(app, *token);
    VELMORA_TRY(account);
    if (account->wallet) usage->available_credits = account->wallet->available_credits;
  }
  return core::encode_json(*usage);
}

core::Result<core::Json> redeem_credit_code(const shell::AppHandle& app, const std::string& code) {
  auto trimmed = check_redeem_code(code);
  VELMORA_TRY(trimmed);
  auto session = cloud::current_cloud_session(app, cloud::SessionRenewal::always);
  VELMORA_TRY(session);
  auto redeemed = post_credit_redemption(app, kWalletPostLimit, session->access_token, *trimmed);
  VELMORA_TRY(redeemed);
  // The code is spent on the server by now: the answer's wallet is the
  // wallet, whether or not the session's copy of the account had one, and an
  // account this client cannot read shows only that wallet.
  CloudAccountView view;
  if (auto account = read_cloud_account_value(session->account)) {
    view = CloudAccountView{account->user.email, account->user.display_name, {}, account->membership,
                            account->referral};
  }
  view.wallet = std::move(redeemed->wallet);
  return core::Json{{"redeemedCredits", std::move(redeemed->redeemed_credits)},
                    {"account", cloud_account_view_json(view)}};
}

core::Result<core::Json> create_cloud_recharge_session(const shell::AppHandle& app) {
  auto token = cloud::signed_in_access_token(app);
  VELMORA_TRY(token);
  auto session = post_recharge_session(app, kWalletPostLimit, *token, core::Json::object());
  VELMORA_TRY(session);
  return core::encode_json(*session);
}

core::Result<core::Json> bind_cloud_referral(const shell::AppHandle& app, const std::string& invite_code) {
  auto code = normalize_invite_code(invite_code);
  VELMORA_TRY(code);
  auto session = cloud::current_cloud_session(app, cloud::SessionRenewal::always);
  VELMORA_TRY(session);
  auto bound = post_referral_bind(app, kWalletPostLimit, session->access_token, *code);
  VELMORA_TRY(bound);
  // The answer carries nothing used: the account, referral included, is
  // asked for again so it shows the binding as the cloud now reports it.
  return get_cloud_account(app);
}

}  // namespace velmora::cloud_account
