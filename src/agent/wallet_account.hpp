#pragma once
// The wallet account a cloud access token belongs to: the `sub` claim of the
// token's payload, read without checking the signature (the cloud checks it).
#include <optional>
#include <string>
#include <string_view>

namespace velmora::agent {

// The account id, or nothing for a token without a readable `sub` text.
std::optional<std::string> wallet_account_from_token(std::string_view token);
// False only when both tokens name an account and the two differ.
bool tokens_share_wallet_account(std::string_view first, std::string_view second);

}  // namespace velmora::agent
