/*
 * Carries a sign-in by mailed code through its two requests. The first sends a checked address and
 * answers the challenge; the second sends that challenge's id back with the code the user typed.
 * User input is normalised before a request is built, and an answer that cannot be decoded is
 * reported with one shared text instead of the decoder's own message. Nothing is kept here between
 * the two calls: the caller holds the challenge id, and a completed login goes to the session
 * store.
 */
#include "cloud_account/email_login.hpp"

#include <algorithm>
#include <tuple>

#include "cloud_account/account_records.hpp"
#include "cloud/request.hpp"
#include "cloud/session_store.hpp"
#include "context/application_context.hpp"
#include "core/control_characters.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace velmora::cloud_account {

// Decoded from the cloud's answer and encoded again for the caller, so these three members are all
// that gets through.
struct EmailCodeChallenge {
  std::string challenge_id;
  std::uint64_t expires_in = 0;
  std::uint64_t resend_after = 0;
};

}  // namespace velmora::cloud_account

namespace velmora::core {
template <>
struct JsonRecord<cloud_account::EmailCodeChallenge> {
  using T = cloud_account::EmailCodeChallenge;
  static constexpr std::string_view name = "EmailCodeChallenge";
  static constexpr auto fields = std::tuple{field("challengeId", &T::challenge_id),
                                            field("expiresIn", &T::expires_in),
                                            field("resendAfter", &T::resend_after)};
};
}  // namespace velmora::core

namespace velmora::cloud_account {


core::Result<std::string> validate_email_address(std::string_view email) {
  std::string normalised = core::ascii_lower(core::trim_unicode(email));
  if (normalised.empty() || normalised.size() > kMaxEmailBytes || normalised.find('@') == std::string::npos ||
      normalised.front() == '@' || normalised.back() == '@' || core::has_control_character(normalised)) {
    return core::fail(std::string(kInvalidEmailText));
  }
  return normalised;
}

core::Result<std::optional<std::string>> check_display_name(std::optional<std::string_view> display_name) {
  if (!display_name) return std::optional<std::string>();
  const std::string_view trimmed = core::trim_unicode(*display_name);
  // A blank name counts as not given, not as too short, so verify_email_registration leaves
  // "displayName" out of its request.
  if (trimmed.empty()) return std::optional<std::string>();
  // The limits apply to characters, not bytes: a name of two Chinese characters takes six bytes in
  // UTF-8 and still meets the minimum of 2.
  const std::size_t chars = core::count_scalars(trimmed);
  if (chars < kMinDisplayNameChars || chars > kMaxDisplayNameChars || core::has_control_character(trimmed)) {
    return core::fail(std::string(kInvalidDisplayNameText));
  }
  return std::optional<std::string>(std::string(trimmed));
}

core::Result<std::string> check_email_code(std::string_view code) {
  const std::string_view trimmed = core::trim_unicode(code);
  // The size is in bytes, so six full-width digits (18 bytes) are refused. The code stays text,
  // which keeps leading zeros: " 012345 " gives "012345".
  if (trimmed.size() != 6 || !std::ranges::all_of(trimmed, [](char c) { return c >= '0' && c <= '9'; })) {
    return core::fail(std::string(kInvalidEmailCodeText));
  }
  return std::string(trimmed);
}

core::Result<core::Json> request_email_verification(const shell::AppHandle& app, const std::string& email) {
  auto address = validate_email_address(email);
  VELMORA_TRY(address);
  auto answer = cloud::execute_cloud_auth_post(app, kEmailSendCodePath, core::Json{{"email", *address}});
  VELMORA_TRY(answer);
  auto challenge = core::decode_json<EmailCodeChallenge>(*answer);
  if (!challenge) return core::fail(cloud::invalid_auth_answer_text());
  return core::encode_json(*challenge);
}

core::Result<core::Json> verify_email_registration(const shell::AppHandle& app, const std::string& email,
                                                   const std::string& challenge_id, const std::string& code,
                                                   const std::optional<std::string>& display_name,
                                                   const std::optional<std::string>& invite_code) {
  // The three checks run before anything is sent, and their order decides which message the user
  // sees when several inputs are wrong: address, then name, then code.
  auto address = validate_email_address(email);
  VELMORA_TRY(address);
  auto name = check_display_name(display_name ? std::optional<std::string_view>(*display_name) : std::nullopt);
  VELMORA_TRY(name);
  auto digits = check_email_code(code);
  VELMORA_TRY(digits);

  core::Json body = {{"appVersion", app.context().package.version.to_string()},
                     {"challengeId", std::string(core::trim_unicode(challenge_id))},
                     {"code", *digits},
                     {"email", *address}};
  // The outer level is the check's result, already known to be good; the inner one says whether a
  // name was given. Without one the key is left out, not sent as null.
  if (*name) body["displayName"] = **name;
  if (invite_code) {
    if (const std::string_view invite = core::trim_unicode(*invite_code); !invite.empty()) {
      body["inviteCode"] = std::string(invite);
    }
  }

  auto answer = cloud::execute_cloud_auth_post(app, kEmailVerifyPath, body);
  VELMORA_TRY(answer);
  auto login = cloud::read_email_verification_response(*answer);
  if (!login) return core::fail(cloud::invalid_auth_answer_text());
  // The session keeps the account as sent, but only an account this client
  // can read is accepted as a sign-in.
  auto account = read_cloud_account_value(login->account);
  if (!account) return core::fail(cloud::invalid_auth_answer_text());
  // Storing comes after both reads have succeeded, so an unreadable answer never reaches the
  // session store. If storing fails, the command fails too, although the cloud has accepted the
  // code.
  auto stored = cloud::store_cloud_login(app, *login);
  VELMORA_TRY(stored);
  return core::Json{{"email", account->user.email ? core::Json(*account->user.email) : core::Json(nullptr)},
                    {"displayName",
                     account->user.display_name ? core::Json(*account->user.display_name) : core::Json(nullptr)}};
}

}  // namespace velmora::cloud_account
