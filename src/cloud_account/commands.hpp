#pragma once
// The commands of the cloud account: e-mail login, account and credit usage,
// redemption, checkout and referral, the recharge windows and the
// inspiration space.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::cloud_account {

core::Result<void> bind_cloud_account_commands(commands::CommandRegistry& registry);

}  // namespace velmora::cloud_account
