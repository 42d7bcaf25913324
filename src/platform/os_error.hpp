#pragma once
// The one way an operating-system failure is written for the user:
// "<system message> (os error <code>)".
#include <string>
#include <system_error>

namespace velmora::platform {

std::string os_error_text(int code);
// For codes of the system or generic category (both carry errno values here);
// a code of another category is its own message.
std::string os_error_text(const std::error_code& error);

}  // namespace velmora::platform
