/*
 * Supplies a stateless redirect check that tests the address count before the scheme, so 5 earlier
 * requests go on to the HTTPS test and 6 fail.
 */
#include "net/media_redirect.hpp"

#include "core/text.hpp"

namespace velmora::net {

RedirectPolicy media_redirect_policy() {
  return [](std::size_t requested, std::string_view next_url) -> core::Result<void> {
    if (requested >= kMediaMaxRequestedAddresses) return core::fail("media download exceeded the redirect limit");
    if (!core::starts_with_ignore_ascii_case(next_url, "https://")) {
      return core::fail("media download redirects must use HTTPS");
    }
    return {};
  };
}

}  // namespace velmora::net
