#pragma once
// Turning any proxy text a user or the system writes into one proxy URL:
// bare host:port, full URLs, SOCKS entries and the per-protocol lists
// ("http=h:p;https=h:p") all come out the same way.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

// nullopt for the empty text, "auto", "system" (any ASCII case) and lists
// without a usable entry; otherwise a URL with a scheme ("http://" added to a
// bare host:port, "socks5h://" to a list's socks entry).
std::optional<std::string> normalize_proxy_url(std::string_view text);

// True for the texts that mean "no proxy of my own": empty, "auto", "system".
bool is_proxy_reset_word(std::string_view trimmed);

}  // namespace velmora::net
