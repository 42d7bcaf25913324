#pragma once
// The signed-in cloud session: the stored sign-in (owner-only file in the
// application-data directory, read back by every run), the in-memory token
// cache (at most 720 s, measured against the server's clock or the token's
// own issue time and kept on the monotonic clock), the renewal that fills an
// empty or expired cache from the stored sign-in's refresh token (or, for a
// service that gives none, from the stored token while it lasts), and the
// account-operation guard that lets one account operation change the session
// at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/server_time.hpp"
#include "cloud/session_cache.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "net/http_types.hpp"
#include "shell/app_handle.hpp"
#include "storage/secret_files.hpp"

namespace velmora::cloud {

// In the data folder's secrets folder (storage::secret_file_path).
inline constexpr std::string_view kCloudSessionFile = storage::secret_file_name(storage::SecretFile::cloud_session);
inline constexpr std::string_view kLoginRequiredText = "cloud_account_required: 请先完成邮箱注册或登录";
inline constexpr std::string_view kAccountBusyText = "cloud_account_busy: 授权状态暂时无法更新";
inline constexpr std::string_view kAccountChangedText = "cloud_account_changed: 账号已更改，请重新执行当前操作";
// The longest a token is handed out from the cache, whatever the service says.
inline constexpr std::uint64_t kMaxTokenCacheSeconds = 720;
// The renewal: POST {"refreshToken"} with no bearer token; the answer is a
// login answer (a new access token and the current account, and a new
// refresh token or none to keep the one sent).
inline constexpr std::string_view kSessionRenewPath = "/v1/auth/refresh";

// The login answer as the session store uses it. `account` is kept as the
// service sent it; reading it as an account record is the account commands'.
struct EmailVerificationResponse {
  std::string access_token;                          // "accessToken"
  core::Json account;                                // "account"
  std::optional<std::string> access_token_expires_in;  // "accessTokenExpiresIn"
  std::optional<std::int64_t> client_server_time;    // "__clientServerTime"
  // "refreshToken": the secret a later run renews the session with; a
  // sign-in without one lasts as long as its cached access token.
  std::optional<std::string> refresh_token;
};

// Reads a login answer strictly: "accessToken" a string and "account" an
// object (both required), "accessTokenExpiresIn" and "refreshToken" a string
// or null, "__clientServerTime" an integer or null; other keys skipped.
core::Result<EmailVerificationResponse> read_email_verification_response(const core::Json& answer);

// The signed-in session: an access token and the account the stored sign-in
// holds (as the service sent it), belonging to the same sign-in.
struct SignedInCloudSession {
  std::string access_token;
  core::Json account;
};

enum class SessionRenewal { when_needed, always };

// The signed-in session. With `when_needed` the cached token serves while it
// lasts; with `always`, or when the cache is empty (every start), expired or
// belongs to another record, the session is renewed from the stored
// sign-in's refresh token and stored again (refused with kAccountChangedText
// when a sign-in replaced the record meanwhile). Renewals run one at a time;
// a look-up that waited for another's renewal takes its result. A sign-in
// without a refresh token serves its cached token while it lasts, also with
// `always`, and then (as on every start) its stored token until the record's
// "usableUntil" (token_usable_until) on the wall clock, unless the service
// refused it with 401. Without a stored sign-in, or with one that has
// neither, the login-required error; nothing is sent without a token.
core::Result<SignedInCloudSession> current_cloud_session(const shell::AppHandle& app,
                                                         SessionRenewal renewal = SessionRenewal::when_needed);
core::Result<SignedInCloudSession> signed_in_cloud_session(const shell::AppHandle& app);
// The token of current_cloud_session(app, when_needed).
core::Result<std::string> signed_in_access_token(const shell::AppHandle& app);

// Stores a sign-in and caches its token (see read_access_token_claims).
// `expected_record`: the stored record a renewal started from; the store
// refuses with kAccountChangedText when the stored record differs.
core::Result<void> store_cloud_login(const shell::AppHandle& app, const EmailVerificationResponse& answer,
                                     std::optional<std::string> expected_record = std::nullopt);

// The stored sign-in record's bytes, or nothing when nobody is signed in.
core::Result<std::optional<std::string>> read_stored_sign_in(const shell::AppHandle& app);

// How many seconds the answer's token may be served from the cache (0..720).
std::uint64_t read_access_token_claims(const EmailVerificationResponse& answer);

// The wall-clock second (Unix) from which a later run no longer takes up the
// answer's stored token: its "exp" claim, moved onto the local clock by how
// far the server's clock stood from it at the sign-in when the answer carried
// the server time; without an "exp", the sign-in time plus `lifetime` (the
// cache lifetime of read_access_token_claims).
std::int64_t token_usable_until(const EmailVerificationResponse& answer, std::int64_t signed_in_at,
                                std::uint64_t lifetime);

// The wallet account a token belongs to: the "sub" text of its payload, read
// without checking the signature (the cloud checks it); none without one.
std::optional<std::string> wallet_account_from_token(std::string_view token);
// False only when both tokens name an account and the two differ.
bool tokens_share_wallet_account(std::string_view first, std::string_view second);

}  // namespace velmora::cloud
