#pragma once
// The account and credit commands of the front end: the account, credit
// usage, credit-code redemption, the checkout session and referral binding.
// Each needs the signed-in session; checks of the argument's form come first,
// so a malformed code is refused even when nobody is signed in.
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_account {

inline constexpr std::string_view kInvalidRedeemCodeText = "invalid_code: 兑换码格式不正确";
inline constexpr std::string_view kInvalidInviteCodeText = "invalid_invite_code: 邀请码格式无效";
inline constexpr std::size_t kMinRedeemCodeBytes = 10;
inline constexpr std::size_t kMaxRedeemCodeBytes = 64;
inline constexpr std::size_t kMinInviteCodeBytes = 6;
inline constexpr std::size_t kMaxInviteCodeBytes = 32;

// The trimmed code, 10..64 bytes, letter case and inner characters as typed.
core::Result<std::string> check_redeem_code(std::string_view code);
// The trimmed code with a-z raised to A-Z, 6..32 bytes.
core::Result<std::string> normalize_invite_code(std::string_view invite_code);

// The account as the cloud reports it now (GET /v1/account with the session's token).
core::Result<core::Json> get_cloud_account(const shell::AppHandle& app);
core::Result<core::Json> get_cloud_credit_usage(const shell::AppHandle& app);
core::Result<core::Json> redeem_credit_code(const shell::AppHandle& app, const std::string& code);
core::Result<core::Json> create_cloud_recharge_session(const shell::AppHandle& app);
core::Result<core::Json> bind_cloud_referral(const shell::AppHandle& app, const std::string& invite_code);

}  // namespace velmora::cloud_account
