// How long a login answer's token may be served from the cache, and the
// claims of a token read without its signature.
#include <algorithm>
#include <limits>

#include "cloud/json_fields.hpp"
#include "cloud/session_store.hpp"
#include "core/base64.hpp"
#include "core/json/parse.hpp"

namespace velmora::cloud {
namespace {

// The lifetime the service states ("90s", "5m", "2h", "1d"), capped at 720 s.
std::uint64_t stated_lifetime(const std::optional<std::string>& text) {
  if (!text || text->size() < 2) return kMaxTokenCacheSeconds;
  std::uint64_t unit = 0;
  switch (text->back()) {
    case 'd': unit = 86'400; break;
    case 'h': unit = 3'600; break;
    case 'm': unit = 60; break;
    case 's': unit = 1; break;
    default: return kMaxTokenCacheSeconds;
  }
  std::uint64_t number = 0;
  for (std::size_t i = 0; i + 1 < text->size(); ++i) {
    const char c = (*text)[i];
    if (c < '0' || c > '9') return kMaxTokenCacheSeconds;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kMaxTokenCacheSeconds;
    number = number * 10 + digit;
  }
  if (number > std::numeric_limits<std::uint64_t>::max() / unit) return kMaxTokenCacheSeconds;
  return std::min(number * unit, kMaxTokenCacheSeconds);
}

std::optional<core::Json> token_payload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  auto bytes = core::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto parsed = core::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::uint64_t read_access_token_claims(const EmailVerificationResponse& answer) {
  const std::uint64_t stated = stated_lifetime(answer.access_token_expires_in);
  const auto claims = token_payload(answer.access_token);
  if (!claims) return stated;
  const auto expires = i64_member(*claims, "exp");
  if (!expires) return stated;
  const auto reference = answer.client_server_time ? answer.client_server_time : i64_member(*claims, "iat");
  if (!reference) return stated;
  if (*expires < *reference) return 0;
  // exp - reference cannot overflow below: both are i64 and exp >= reference,
  // but the difference can exceed i64; compare as unsigned.
  const std::uint64_t remaining = static_cast<std::uint64_t>(*expires) - static_cast<std::uint64_t>(*reference);
  return std::min(stated, remaining);
}

std::int64_t token_usable_until(const EmailVerificationResponse& answer, std::int64_t signed_in_at,
                                std::uint64_t lifetime) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  const auto claims = token_payload(answer.access_token);
  const auto expires = claims ? i64_member(*claims, "exp") : std::nullopt;
  if (!expires) {
    const auto seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(lifetime, kMaxTokenCacheSeconds));
    return signed_in_at > kLast - seconds ? kLast : signed_in_at + seconds;
  }
  if (!answer.client_server_time) return *expires;
  // The server's clock stood `skew` seconds ahead of ours at the sign-in;
  // out of the 64-bit range the token counts as used up.
  std::int64_t skew = 0;
  std::int64_t until = 0;
  if (__builtin_sub_overflow(*answer.client_server_time, signed_in_at, &skew) ||
      __builtin_sub_overflow(*expires, skew, &until)) {
    return signed_in_at;
  }
  return until;
}

std::optional<std::string> wallet_account_from_token(std::string_view token) {
  const auto claims = token_payload(token);
  if (!claims) return std::nullopt;
  const core::Json* subject = core::json_find(*claims, "sub");
  if (subject == nullptr || !subject->is_string()) return std::nullopt;
  return subject->get<std::string>();
}

bool tokens_share_wallet_account(std::string_view first, std::string_view second) {
  const auto first_account = wallet_account_from_token(first);
  const auto second_account = wallet_account_from_token(second);
  return !first_account || !second_account || *first_account == *second_account;
}

}  // namespace velmora::cloud
