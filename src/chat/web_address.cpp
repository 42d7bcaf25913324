/*
 * Parses the text once and tests the parts, so a text the parser rejects is simply false.
 */
#include "chat/web_address.hpp"

#include "core/url.hpp"

namespace velmora::chat {

bool is_credential_free_web_address(std::string_view text) {
  auto url = core::parse_url(text);
  return url && (url->scheme == "http" || url->scheme == "https") && url->has_host() && !url->host.empty() &&
         !url->has_credentials();
}

}  // namespace velmora::chat
