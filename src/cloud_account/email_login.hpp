#pragma once
// Signing in with a one-time code the cloud mails: the send-code request, the
// verify request, and the checks that run before either is sent. Neither
// needs a signed-in session; a successful verify hands its answer to the
// session store, which every later cloud command takes its token from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud_account {

inline constexpr std::string_view kEmailSendCodePath = "/v1/auth/email/send-code";
inline constexpr std::string_view kEmailVerifyPath = "/v1/auth/email/verify";

inline constexpr std::string_view kInvalidEmailText = "invalid_email: 请输入有效的邮箱地址";
inline constexpr std::string_view kInvalidDisplayNameText = "invalid_display_name: 用户名需要填写 2 到 32 个字符";
inline constexpr std::string_view kInvalidEmailCodeText = "invalid_email_code: 请输入 6 位数字验证码";

inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMinDisplayNameChars = 2;
inline constexpr std::size_t kMaxDisplayNameChars = 32;

// The address trimmed, ASCII capitals lowered; refused (kInvalidEmailText)
// when empty, over 254 bytes, without "@", beginning or ending with "@", or
// holding a control character. No other syntax check.
core::Result<std::string> validate_email_address(std::string_view email);

// The trimmed display name, none for a blank one; refused
// (kInvalidDisplayNameText) outside 2..32 characters or with a control character.
core::Result<std::optional<std::string>> check_display_name(std::optional<std::string_view> display_name);

// The trimmed code: exactly six ASCII digits, else kInvalidEmailCodeText.
core::Result<std::string> check_email_code(std::string_view code);

// request_email_verification: {"challengeId","expiresIn","resendAfter"} as the cloud sent them.
core::Result<core::Json> request_email_verification(const shell::AppHandle& app, const std::string& email);

// verify_email_registration: the signed-in state, {"email","displayName"} of
// the account the cloud signed in (null when it gave none).
core::Result<core::Json> verify_email_registration(const shell::AppHandle& app, const std::string& email,
                                                   const std::string& challenge_id, const std::string& code,
                                                   const std::optional<std::string>& display_name,
                                                   const std::optional<std::string>& invite_code);

}  // namespace velmora::cloud_account
