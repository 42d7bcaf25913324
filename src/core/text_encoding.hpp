#pragma once
// Text encodings as the web names them: the labels of the WHATWG Encoding
// Standard (what HTTP headers and <meta> tags carry) and strict decoding of
// the encodings they name into UTF-8. A label outside that table names no
// encoding, whatever else a converter library would accept (utf-7, for one).
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// The encoding's name for a label ("latin1" -> "windows-1252", "gb2312" ->
// "GBK"): ASCII white space around it ignored, ASCII case ignored; none for a
// label the standard does not list.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// `bytes` in the named encoding (a name encoding_for_label gives) as UTF-8;
// none when a sequence is malformed or unmapped, or the name is unknown.
// The "replacement" encoding decodes only the empty text.
std::optional<std::string> decode_strict(std::string_view bytes, std::string_view encoding);

}  // namespace velmora::core
