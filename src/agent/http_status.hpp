#pragma once
// An HTTP status as the agent's messages write it: "503 Service Unavailable",
// "<unknown status code>" in place of the phrase for a code without one.
#include <string>

namespace velmora::agent {

std::string http_status_text(long status);

}  // namespace velmora::agent
