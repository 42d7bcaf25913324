/*
 * Creates the application's session state on demand and marks the cached token as refused when the
 * service answers 401 for it.
 */
#include "cloud/session_cache.hpp"

#include <memory>

#include "cloud/records.hpp"

namespace velmora::cloud {

CloudSessionState& session_state(const shell::AppHandle& app) {
  if (auto* found = app.try_state<CloudSessionState>()) return *found;
  // Two first users may race here; the loser's state is dropped and both use the winner's.
  (void)app.manage(std::make_unique<CloudSessionState>());
  return *app.try_state<CloudSessionState>();
}

void handle_cloud_unauthorized(const shell::AppHandle& app, std::string_view token_sent, long status,
                               std::string_view operation) {
  if (status != 401) return;
  bool invalidated = false;
  // A different token cached since the request was sent does not match and stays usable. The entry
  // is kept, not cleared, so its refusal can still be recognised; a second 401 for it records
  // cachedTokenInvalidated as false.
  if (auto cache = session_state(app).cache.lock(); cache && **cache && (**cache)->token == token_sent) {
    invalidated = !(**cache)->refused;
    (**cache)->refused = true;
  }
  write_cloud_record(app, "cloud_auth_rejected",
                     {{"operation", operation},
                      {"httpStatus", 401},
                      {"cachedTokenInvalidated", invalidated},
                      {"automaticRequestReplay", false}});
}

}  // namespace velmora::cloud
