/*
 * Escapes and unescapes text byte by byte, and builds and splits form bodies on top of that. Which
 * bytes are escaped comes from a table of sets, each adding a few characters to the set it
 * extends. Form decoding splits the raw text first and decodes each side afterwards, so an escaped
 * '&' or '=' inside a value cannot be taken for a separator.
 */
#include "core/percent.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <ranges>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace velmora::core {
namespace {

// Which ASCII bytes each set escapes beyond the one it extends.
struct SetDefinition {
  PercentEncodeSet set;
  PercentEncodeSet extends;
  std::string_view extra;
};

// Following extends from each row must end at c0_control, which has no row; a cycle would make
// in_set recurse without end.
constexpr std::array<SetDefinition, 7> set_definitions{{
    {PercentEncodeSet::fragment, PercentEncodeSet::c0_control, " \"<>`"},
    {PercentEncodeSet::query, PercentEncodeSet::c0_control, " \"#<>"},
    {PercentEncodeSet::special_query, PercentEncodeSet::query, "'"},
    {PercentEncodeSet::path, PercentEncodeSet::query, "?^`{}"},
    {PercentEncodeSet::userinfo, PercentEncodeSet::path, "/:;=@[\\]|"},
    {PercentEncodeSet::component, PercentEncodeSet::userinfo, "$%&+,"},
    {PercentEncodeSet::form_urlencoded, PercentEncodeSet::component, "!'()~"},
}};

// Tests the set's own extras, then climbs to the set it extends. For '/' in component, the
// component row does not match but the userinfo row does, so it is escaped. '%' first appears in
// component, so the path set leaves an existing %20 unchanged.
bool in_set(unsigned char byte, PercentEncodeSet set) {
  if (byte < 0x20 || byte > 0x7E) return true;
  if (set == PercentEncodeSet::unreserved) {
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    return !kept;
  }
  for (const SetDefinition& definition : set_definitions) {
    if (definition.set == set) return definition.extra.contains(static_cast<char>(byte)) || in_set(byte, definition.extends);
  }
  return false;  // c0_control: nothing beyond the controls
}

}  // namespace

std::string form_decode(std::string_view text) {
  // Plain ASCII with nothing to decode, as most names and values are.
  if (std::ranges::none_of(text, [](char c) { return c == '+' || c == '%' || static_cast<unsigned char>(c) >= 0x80; }))
    return std::string(text);
  // '+' must become a space before the escapes are decoded: "a+b%2Bc" gives "a b+c", where the
  // other order would lose the real plus. UTF-8 repair comes last because one character may be
  // spread over several escapes.
  std::string spaced(text);
  std::ranges::replace(spaced, '+', ' ');
  return utf8_lossy(percent_decode(spaced));
}

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Tested before in_set, which also holds the space (through query) and would give %20.
    if (set == PercentEncodeSet::form_urlencoded && c == ' ') {
      out.push_back('+');
    } else if (in_set(byte, set)) {
      out.push_back('%');
      out += to_hex_upper({&byte, 1});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  if (!text.contains('%')) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound i + 2 < size lets an escape end exactly at the end of the text. "%41" gives 4 * 16
    // + 1 = 65, 'A'. Output is not scanned again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string form_urlencode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Every field writes at least its '=', so a non-empty out means a field came before, even one
    // with an empty name and value.
    if (!out.empty()) out.push_back('&');
    out += percent_encode(name, PercentEncodeSet::form_urlencoded);
    out.push_back('=');
    out += percent_encode(value, PercentEncodeSet::form_urlencoded);
  }
  return out;
}

void for_each_form_field(std::string_view text,
                         const std::function<void(std::string_view name, std::string_view value)>& visit) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view field = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (field.empty()) continue;
    const std::size_t equals = field.find('=');
    // "a=b=c" gives the name "a" and the value "b=c"; a field with no '=' is all name, with an
    // empty value.
    visit(field.substr(0, equals), equals == std::string_view::npos ? std::string_view{} : field.substr(equals + 1));
  }
}

FormFields form_urldecode(std::string_view text) {
  FormFields fields;
  for_each_form_field(text, [&](std::string_view name, std::string_view value) {
    fields.emplace_back(form_decode(name), form_decode(value));
  });
  return fields;
}

}  // namespace velmora::core
