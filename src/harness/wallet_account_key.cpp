/*
 * Derives the account key from an access token; the look-up's result is handed over whole, so a
 * failed sign-in and an unreadable token are both handled in one function.
 */
#include "harness/wallet_account_key.hpp"

#include "agent/wallet_account.hpp"
#include "cloud/session_store.hpp"
#include "core/sha.hpp"

namespace velmora::harness {

core::Result<std::string> wallet_account_key_of(const core::Result<std::string>& token) {
  if (!token) return core::fail(std::string(token.error()));
  const auto account = agent::wallet_account_from_token(*token);
  if (!account) return core::fail(std::string(kWalletAccountUnknownText));
  // Hashes the id's bytes as they stand, so the same id gives the same key each time.
  const auto digest = core::sha256({reinterpret_cast<const std::uint8_t*>(account->data()), account->size()});
  return core::to_hex_lower(digest);
}

core::Result<std::string> resolve_wallet_account_key(const shell::AppHandle& app) {
  return wallet_account_key_of(cloud::signed_in_access_token(app));
}

}  // namespace velmora::harness
