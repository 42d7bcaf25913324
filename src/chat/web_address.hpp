#pragma once
// Whether a text is an absolute web address a user can open: scheme http or
// https (letters in any case), a non-empty host, no user name or password,
// and a port, if any, of at most five digits up to 65535. The address is
// read by the application's URL parser (core/url.hpp), the way browsers read
// it: any run of "/" or "\" after the scheme, the last "@" ending the
// credentials.
#include <string_view>

namespace velmora::chat {

bool is_credential_free_web_address(std::string_view text);

}  // namespace velmora::chat
