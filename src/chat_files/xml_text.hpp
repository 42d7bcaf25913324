#pragma once
// Text made safe for the XML parts of the generated Office packages.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::chat_files {

// Character data and attribute values alike: tab, line feed, carriage return
// and the characters from U+0020 up stay, the five markup characters become
// entities, and everything XML 1.0 cannot hold (the other C0 controls, the
// noncharacters U+FFFE and U+FFFF, and bytes that are not UTF-8) is dropped,
// so an agent's text can never make a package that fails to open.
std::string escape_xml_text(std::string_view text);

// The time as RFC 3339 in UTC with "+00:00" and as many fractional digits as
// it needs (none or 3): the form of the packages' creation dates.
std::string rfc3339_utc(std::int64_t unix_millis);

}  // namespace velmora::chat_files
