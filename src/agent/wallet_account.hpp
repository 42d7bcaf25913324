#pragma once
// The wallet account a cloud access token belongs to is read by the cloud
// session store (the token's `sub` claim); the agent runtime uses that one rule.
#include "cloud/session_store.hpp"

namespace velmora::agent {

using cloud::tokens_share_wallet_account;
using cloud::wallet_account_from_token;

}  // namespace velmora::agent
