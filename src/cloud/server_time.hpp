#pragma once
// The server's clock as an answer states it in its Date header. The request
// procedure stamps login answers with it and the uploads compare against it;
// the token cache measures a token's lifetime from it. Anything but visible
// ASCII and tabs, or a date RFC 2822 does not allow, reads as no time at all.
#include <cstdint>
#include <optional>

#include "net/http_types.hpp"

namespace velmora::cloud {

// The first Date header as Unix seconds, or nothing when it is missing or not
// an RFC 2822 date-time of visible ASCII.
std::optional<std::int64_t> server_time_from_date_header(const net::HttpHeaders& headers);

}  // namespace velmora::cloud
