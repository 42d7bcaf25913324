#pragma once
// The redirect rule of media downloads: HTTPS only, and at most five hops.
#include "net/http_client.hpp"

namespace velmora::net {

inline constexpr std::size_t kMediaMaxRequestedAddresses = 6;

// Refuses a redirect once six addresses were requested ("media download
// exceeded the redirect limit"), then any redirect to another scheme than
// https ("media download redirects must use HTTPS").
RedirectPolicy media_redirect_policy();

}  // namespace velmora::net
