#pragma once
// The in-memory side of the signed-in session: the one cached access token
// of the application and the account-operation guard in front of it. The
// session store fills and serves the cache; the request procedure marks a
// token the service refused, so that it is never served or taken up again.
// Lock order: the renewal lock, then the guard, then the cache's own lock.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/poisoned_mutex.hpp"
#include "core/sha.hpp"
#include "shell/app_handle.hpp"

namespace velmora::cloud {

struct CachedToken {
  std::string token;
  std::chrono::steady_clock::time_point expiry;
  core::Sha256Digest fingerprint;
  // Refused by the service (HTTP 401): never served again, and never taken
  // up again from the stored sign-in.
  bool refused = false;
};

// One per application (one application per process): the account-operation
// guard, always taken before the token cache's lock, and the cache itself.
struct CloudSessionState {
  core::PoisonableMutex guard;
  core::Poisonable<std::optional<CachedToken>> cache{std::nullopt};
  // One renewal at a time, so look-ups that find the cache empty together
  // renew once. Taken before the guard, never while holding it.
  std::mutex renewal;
};

// The application's session state, made on first use.
CloudSessionState& session_state(const shell::AppHandle& app);

// The HTTP 401 step: on status 401 for a request that carried `token_sent`,
// empties the cache when it holds exactly that token and writes
// "cloud_auth_rejected". Any other status does nothing.
void handle_cloud_unauthorized(const shell::AppHandle& app, std::string_view token_sent, long status,
                               std::string_view operation);

}  // namespace velmora::cloud
