#include "cloud/session_store.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "cloud/failure_text.hpp"
#include "cloud/json_fields.hpp"
#include "cloud/records.hpp"
#include "cloud/session_cache.hpp"
#include "cloud/request.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/sha.hpp"
#include "shell/app_options.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::cloud {
namespace {

std::filesystem::path session_file(const shell::AppHandle& app) {
  return storage::secret_file_path(app.options().app_data_dir, storage::SecretFile::cloud_session);
}

core::Sha256Digest fingerprint_of(std::string_view record) {
  return core::sha256(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

core::Result<std::optional<std::string>> read_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::fail("读取云端登录状态失败：" + std::string(std::strerror(errno)));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::fail("读取云端登录状态失败：" + std::string(std::strerror(errno)));
  return std::optional<std::string>(std::move(bytes));
}

std::int64_t wall_seconds(const shell::AppHandle& app) { return app.clock().now_unix_millis() / 1000; }

// "signedInAt" and "usableUntil" (wall-clock Unix seconds) let a later run
// use the token for the rest of its lifetime when the service offers no
// renewal.
core::Json record_of(const EmailVerificationResponse& answer, std::int64_t signed_in_at, std::uint64_t lifetime) {
  core::Json record = {{"accessToken", answer.access_token},
                       {"account", answer.account},
                       {"signedInAt", signed_in_at},
                       {"usableUntil", token_usable_until(answer, signed_in_at, lifetime)}};
  if (answer.access_token_expires_in) record["accessTokenExpiresIn"] = *answer.access_token_expires_in;
  if (answer.refresh_token) record["refreshToken"] = *answer.refresh_token;
  return record;
}

core::Json account_of(std::string_view record_bytes) {
  auto record = core::parse_json(record_bytes);
  const core::Json* account = record ? core::json_find(*record, "account") : nullptr;
  return account != nullptr ? *account : core::Json(nullptr);
}

// The stored record and, when the cache may serve and does, the session it gives.
struct StoredSession {
  std::string record;
  std::optional<SignedInCloudSession> served;
};

core::Result<StoredSession> look_up(const shell::AppHandle& app, CloudSessionState& state, bool use_cache) {
  auto guard = state.guard.lock();
  if (!guard) return core::fail(std::string(kAccountBusyText));
  auto stored = read_record(session_file(app));
  VELMORA_TRY(stored);
  if (!*stored) return core::fail(std::string(kLoginRequiredText));
  StoredSession found{std::move(**stored), std::nullopt};
  if (!use_cache) return found;
  if (auto cache = state.cache.lock(); cache && **cache) {
    const CachedToken& entry = ***cache;
    if (!entry.refused && entry.expiry > app.clock().now_monotonic() &&
        entry.fingerprint == fingerprint_of(found.record)) {
      found.served = SignedInCloudSession{entry.token, account_of(found.record)};
    }
  }
  return found;
}

// The refresh token a stored record holds, if any.
std::optional<std::string> refresh_token_of(std::string_view record_bytes) {
  auto record = core::parse_json(record_bytes);
  const core::Json* refresh = record ? core::json_find(*record, "refreshToken") : nullptr;
  if (refresh == nullptr || !refresh->is_string() || refresh->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return refresh->get<std::string>();
}

// Asks the cloud for a new login answer with the stored record's refresh
// token and stores it in place of `record_bytes` (never over a newer sign-in).
core::Result<SignedInCloudSession> renew(const shell::AppHandle& app, const std::string& record_bytes,
                                         const std::string& secret) {
  auto answer = execute_cloud_auth_post(app, kSessionRenewPath, core::Json{{"refreshToken", secret}});
  // A service text that repeats the secret never shows it.
  if (!answer) return core::fail(redact_text(answer.error(), secret));
  auto login = read_email_verification_response(*answer);
  if (!login) return core::fail(invalid_auth_answer_text());
  if (!login->refresh_token) login->refresh_token = secret;
  auto stored = store_cloud_login(app, *login, record_bytes);
  VELMORA_TRY(stored);
  return SignedInCloudSession{std::move(login->access_token), std::move(login->account)};
}

// The renewal of a service that gives no refresh token: the stored token
// serves again for what is left of its lifetime on the wall clock, cached
// for at most kMaxTokenCacheSeconds at a time, unless the service refused it.
// A record from before "usableUntil" was kept, or one changed since this
// look-up read it, asks for a new sign-in.
core::Result<SignedInCloudSession> take_up_stored_token(const shell::AppHandle& app, CloudSessionState& state,
                                                        const std::string& record_bytes) {
  const auto signed_out = [] { return core::fail(std::string(kLoginRequiredText)); };
  auto record = core::parse_json(record_bytes);
  if (!record || !record->is_object()) return signed_out();
  const core::Json* token = core::json_find(*record, "accessToken");
  const auto signed_in_at = i64_member(*record, "signedInAt");
  const auto usable_until = i64_member(*record, "usableUntil");
  if (token == nullptr || !token->is_string() || !signed_in_at || !usable_until) return signed_out();
  // A wall clock set back before the sign-in cannot judge the lifetime.
  const std::int64_t now = wall_seconds(app);
  if (now < *signed_in_at || *usable_until <= now) return signed_out();
  const auto remaining = std::min(static_cast<std::uint64_t>(*usable_until - now), kMaxTokenCacheSeconds);

  auto guard = state.guard.lock();
  if (!guard) return core::fail(std::string(kAccountBusyText));
  auto stored = read_record(session_file(app));
  VELMORA_TRY(stored);
  if (!*stored || **stored != record_bytes) return core::fail(std::string(kAccountChangedText));
  const core::Sha256Digest fingerprint = fingerprint_of(record_bytes);
  if (auto cache = state.cache.lock(); cache) {
    if (**cache && (**cache)->refused && (**cache)->fingerprint == fingerprint &&
        (**cache)->token == token->get_ref<const std::string&>()) {
      return signed_out();
    }
    **cache = CachedToken{token->get<std::string>(), app.clock().now_monotonic() + std::chrono::seconds(remaining),
                          fingerprint};
  }
  return SignedInCloudSession{token->get<std::string>(), account_of(record_bytes)};
}

}  // namespace

core::Result<EmailVerificationResponse> read_email_verification_response(const core::Json& answer) {
  const auto invalid = [] { return core::fail("cloud_invalid_response: 授权服务器返回格式无效"); };
  if (!answer.is_object()) return invalid();
  const core::Json* token = core::json_find(answer, "accessToken");
  const core::Json* account = core::json_find(answer, "account");
  if (token == nullptr || !token->is_string() || account == nullptr || !account->is_object()) return invalid();
  EmailVerificationResponse read;
  read.access_token = token->get<std::string>();
  read.account = *account;
  auto expires_in = optional_text_member(answer, "accessTokenExpiresIn");
  if (!expires_in) return invalid();
  read.access_token_expires_in = std::move(*expires_in);
  auto refresh_token = optional_text_member(answer, "refreshToken");
  if (!refresh_token) return invalid();
  read.refresh_token = std::move(*refresh_token);
  if (const core::Json* time = core::json_find(answer, "__clientServerTime"); time != nullptr && !time->is_null()) {
    if (!time->is_number_integer()) return invalid();
    if (time->is_number_unsigned() && time->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return invalid();
    }
    read.client_server_time = time->get<std::int64_t>();
  }
  return read;
}

core::Result<std::optional<std::string>> read_stored_sign_in(const shell::AppHandle& app) {
  return read_record(session_file(app));
}

core::Result<void> store_cloud_login(const shell::AppHandle& app, const EmailVerificationResponse& answer,
                                     std::optional<std::string> expected_record) {
  CloudSessionState& state = session_state(app);
  auto guard = state.guard.lock();
  if (!guard) return core::fail(std::string(kAccountBusyText));

  if (expected_record) {
    auto stored = read_record(session_file(app));
    VELMORA_TRY(stored);
    if (!*stored || **stored != *expected_record) return core::fail(std::string(kAccountChangedText));
  }
  const std::uint64_t lifetime = read_access_token_claims(answer);
  const core::Json record = record_of(answer, wall_seconds(app), lifetime);
  // The token is a credential: the file is the owner's alone, replaced whole.
  auto written = storage::write_own_secret_json_atomically(session_file(app), record, app.clock());
  VELMORA_TRY(written);
  const std::string record_bytes = core::write_json(record, core::JsonStyle::Compact, core::KeyOrder::Ascending);

  if (auto cache = state.cache.lock()) {
    **cache = CachedToken{answer.access_token, app.clock().now_monotonic() + std::chrono::seconds(lifetime),
                          fingerprint_of(record_bytes)};
  }
  write_cloud_record(app, "cloud_token_received",
                     {{"cacheLifetimeSeconds", lifetime},
                      {"serverClockAvailable", answer.client_server_time.has_value()}});
  return {};
}

core::Result<SignedInCloudSession> current_cloud_session(const shell::AppHandle& app, SessionRenewal renewal) {
  CloudSessionState& state = session_state(app);
  const bool use_cache = renewal == SessionRenewal::when_needed;
  if (use_cache) {
    auto found = look_up(app, state, true);
    VELMORA_TRY(found);
    if (found->served) return std::move(*found->served);
  }
  std::lock_guard renewing(state.renewal);
  // Read again once this look-up's turn has come: a renewal that ended
  // meanwhile serves, and its record is the one to renew from.
  auto found = look_up(app, state, true);
  VELMORA_TRY(found);
  const auto secret = refresh_token_of(found->record);
  // A sign-in that cannot be renewed serves its cached token while it lasts,
  // then the stored token for the rest of its lifetime.
  if (found->served && (use_cache || !secret)) return std::move(*found->served);
  if (!secret) return take_up_stored_token(app, state, found->record);
  return renew(app, found->record, *secret);
}

core::Result<SignedInCloudSession> signed_in_cloud_session(const shell::AppHandle& app) {
  return current_cloud_session(app, SessionRenewal::when_needed);
}

core::Result<std::string> signed_in_access_token(const shell::AppHandle& app) {
  auto session = signed_in_cloud_session(app);
  VELMORA_TRY(session);
  return std::move(session->access_token);
}

}  // namespace velmora::cloud
