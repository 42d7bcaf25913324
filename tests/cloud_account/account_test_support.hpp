#pragma once
// What the cloud account tests share: an app on the fake cloud with the
// account commands, and an account answer to start from.
#include <memory>

#include "cloud_account/commands.hpp"
#include "core/json/json.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::cloud_account::testing {

inline std::unique_ptr<test::TestApp> account_app(test::FakeCloud& cloud, test::FakeCloudAppOptions options = {}) {
  return cloud.make_app(test::registry_of({&bind_cloud_account_commands}), std::move(options));
}

// An account answer with every record present.
inline core::Json full_account() {
  return core::Json::parse(R"({
    "user": {"email": "ada@example.com", "displayName": "Ada"},
    "wallet": {"availableCredits": "12.5", "reservedCredits": "0", "lifetimeGranted": "20", "lifetimeConsumed": "7.5"},
    "membership": {"id": "m1", "status": "active", "startsAt": "2026-01-01", "expiresAt": "2027-01-01",
                   "plan": {"id": "p1", "code": "pro", "name": "Pro"},
                   "quotas": [{"canonicalModelId": "img-1", "limit": 10, "used": 3, "remaining": 7}]},
    "referral": {"inviteCode": "ADA123", "bound": false, "canBind": true}
  })");
}

}  // namespace velmora::cloud_account::testing
