#pragma once
// The ports a browser never fetches from over http or https (the Fetch
// Standard's "bad port" list): well-known ports of other protocols, whose
// servers a page could otherwise talk to with a forged request. The one
// copy of the list; the page engine applies the same rule, so an address on
// such a port never loads in a web view.
#include <cstdint>

#include "core/url.hpp"

namespace velmora::core {

bool is_bad_port(std::uint16_t port);

// Whether a fetch of `url` is blocked for its port: an http or https
// address whose port is a bad one (a default port never is).
bool blocked_by_bad_port(const Url& url);

}  // namespace velmora::core
