/*
 * Extracts the `sub` claim from the base64url-coded JSON payload after a token's first dot, and
 * compares two tokens by that claim.
 */
#include "agent/wallet_account.hpp"

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/json/parse.hpp"

namespace velmora::agent {

std::optional<std::string> wallet_account_from_token(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot the whole rest is the payload: "h.p" and "h.p.s" both yield "p".
  if (const std::size_t second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  if (payload.empty()) return std::nullopt;
  auto bytes = core::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = core::parse_json(core::char_view(*bytes));
  if (!claims || !claims->is_object()) return std::nullopt;
  const core::Json* sub = core::json_find(*claims, "sub");
  if (sub == nullptr || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

bool tokens_share_wallet_account(std::string_view first, std::string_view second) {
  const auto a = wallet_account_from_token(first);
  const auto b = wallet_account_from_token(second);
  // False only when both claims can be read and differ; a token without a readable claim counts as
  // matching.
  return !a || !b || *a == *b;
}

}  // namespace velmora::agent
