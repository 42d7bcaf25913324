#pragma once
// Text made safe for the XML parts of the generated Office packages.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/xml_text.hpp"

namespace velmora::chat_files {

// The one XML text escaper (core's): an agent's text can never make a
// package that fails to open.
using core::escape_xml_text;

// The time as RFC 3339 in UTC with "+00:00" and as many fractional digits as
// it needs (none or 3): the form of the packages' creation dates.
std::string rfc3339_utc(std::int64_t unix_millis);

}  // namespace velmora::chat_files
