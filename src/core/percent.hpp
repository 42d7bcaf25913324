#pragma once
// Percent-encoding as URLs and HTML forms use it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core {

// The named sets of bytes that must be escaped in each part of a URL; each
// set contains the one before it except where noted. Bytes >= 0x80 (the
// UTF-8 of non-ASCII text) and C0 controls are escaped in every set.
enum class PercentEncodeSet {
  c0_control,      // C0 controls, 0x7F and above only
  fragment,        // c0_control + space " < > `
  query,           // c0_control + space " # < >  (no `)
  special_query,   // query + '
  path,            // query + ? ^ ` { }
  userinfo,        // path + / : ; = @ [ \ ] |
  component,       // userinfo + $ % & + ,
  form_urlencoded,  // component + ! ' ( ) ~, and space is written as '+'
  // Not part of the chain: every byte but RFC 3986's unreserved A-Z a-z 0-9
  // - . _ ~, so the text stays data wherever it stands in a URL (a path
  // segment that may hold '/', '?' or '%', an AWS canonical path).
  unreserved
};

// Escapes each byte of `text` in `set` as %XX with upper-case hex digits.
std::string percent_encode(std::string_view text, PercentEncodeSet set);

// Turns each %XX into its byte; the result is raw bytes, not necessarily
// UTF-8. A '%' not followed by two hex digits is kept as it is, since URLs in
// the wild contain such text and browsers keep it too.
std::string percent_decode(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// name=value pairs joined with '&', each side escaped as form_urlencoded.
std::string form_urlencode(const FormFields& fields);
// Splits on '&' (skipping empty pieces), then at the first '='; '+' becomes
// a space, escapes are decoded and invalid UTF-8 is repaired with U+FFFD.
FormFields form_urldecode(std::string_view text);
// The same split without decoding: each name and value as sent, for a
// reader that wants a few of them (decode those with form_decode).
void for_each_form_field(std::string_view text,
                         const std::function<void(std::string_view name, std::string_view value)>& visit);
// One side of a name=value pair decoded as form_urldecode decodes it.
std::string form_decode(std::string_view part);

}  // namespace velmora::core
