#pragma once
// What desktop_harness_capability draws from the application for one call:
// the signed-in wallet account, the native GitHub and page reads, the user's
// confirmation and the plug-in surface.
#include <string>

#include "core/result.hpp"
#include "harness/operation_dispatch.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::harness {

// 64 lowercase hex digits: SHA-256 of the signed-in account's wallet id; the
// cloud account's own text when nobody can be signed in,
// kWalletAccountUnknownText when the token names no wallet account.
core::Result<std::string> resolve_wallet_account_key(const shell::AppHandle& app);

DispatchServices dispatch_services(const shell::AppHandle& app);

}  // namespace velmora::harness
