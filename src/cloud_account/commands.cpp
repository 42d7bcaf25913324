/*
 * Ties the cloud account commands to their handlers in the registry it is given, and answers the
 * first registration that failed. The recharge window pair goes through bind, the others through
 * bind_blocking.
 */
#include "cloud_account/commands.hpp"

#include "cloud_account/email_login.hpp"
#include "cloud_account/inspiration_space.hpp"
#include "cloud_account/recharge_windows.hpp"
#include "cloud_account/wallet_commands.hpp"
#include "commands/bind.hpp"

namespace velmora::cloud_account {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;

core::Result<void> bind_cloud_account_commands(commands::CommandRegistry& registry) {
  // The braced list is built in full before the loop body first runs, so all twelve registrations
  // are attempted even when an early one fails; the loop only picks the first failure in list
  // order.
  for (const core::Result<void>& bound : {
           // The names pair by position with the handler's parameters after the app handle, so
           // both must change together: "challengeId" is second here because challenge_id follows
           // email in verify_email_registration.
           bind_blocking<CommandId::request_email_verification>(registry, request_email_verification, "email"),
           bind_blocking<CommandId::verify_email_registration>(registry, verify_email_registration, "email",
                                                               "challengeId", "code", "displayName", "inviteCode"),
           bind_blocking<CommandId::get_cloud_account>(registry, get_cloud_account),
           bind_blocking<CommandId::get_cloud_credit_usage>(registry, get_cloud_credit_usage),
           bind_blocking<CommandId::redeem_credit_code>(registry, redeem_credit_code, "code"),
           bind_blocking<CommandId::create_cloud_recharge_session>(registry, create_cloud_recharge_session),
           bind_blocking<CommandId::bind_cloud_referral>(registry, bind_cloud_referral, "inviteCode"),
           bind<CommandId::open_credit_recharge_window>(registry, open_credit_recharge_window),
           bind<CommandId::close_credit_recharge_window>(registry, close_credit_recharge_window),
           bind_blocking<CommandId::inspiration_space_list>(registry, inspiration_space_list, "kind", "query"),
           bind_blocking<CommandId::inspiration_space_download>(registry, inspiration_space_download, "id"),
           bind_blocking<CommandId::inspiration_space_submit>(registry, inspiration_space_submit, "submission"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::cloud_account
