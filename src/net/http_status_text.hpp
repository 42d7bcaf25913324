#pragma once
// An HTTP status as messages write it: the code, a blank and the standard
// reason phrase ("404 Not Found"); "<unknown status code>" stands in for the
// phrase of a code that has none.
#include <string>
#include <string_view>

namespace velmora::net {

std::string_view http_reason_phrase(long status);
std::string http_status_text(long status);

}  // namespace velmora::net
