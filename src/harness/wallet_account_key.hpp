#pragma once
// The wallet account key: which wallet account an automation belongs to,
// as the SHA-256 digest (64 lowercase hex digits) of the signed-in cloud
// account's wallet account id, so the account id itself never reaches a
// harness process.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::harness {

inline constexpr std::string_view kWalletAccountUnknownText = "无法识别自动化所属的钱包账户。";

// The key of the account named by `token`; a failed token look-up passes
// its text through unchanged.
core::Result<std::string> wallet_account_key_of(const core::Result<std::string>& token);

// The key of the account signed in now.
core::Result<std::string> resolve_wallet_account_key(const shell::AppHandle& app);

}  // namespace velmora::harness
