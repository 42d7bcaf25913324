#pragma once
// Text made safe for XML we write (Office packages, presentations).
#include <string>
#include <string_view>

namespace velmora::core {

// Character data and attribute values alike: tab, line feed, carriage return
// and the characters from U+0020 up stay, the five markup characters become
// entities, and everything XML 1.0 cannot hold (the other C0 controls, the
// noncharacters U+FFFE and U+FFFF, and bytes that are not UTF-8) is dropped,
// so no text can make a part that fails to parse. Characters beyond ASCII
// stay as UTF-8, or become decimal character references ("&#20013;") for
// readers that take ASCII only.
enum class XmlNonAscii { as_is, numeric_reference };
std::string escape_xml_text(std::string_view text, XmlNonAscii non_ascii = XmlNonAscii::as_is);

}  // namespace velmora::core
