/*
 * Turns tokens, keys and names into the wording of the reader's errors. json_type_text first makes
 * a token of a Json, so a value already built and one still being read are described by the same
 * code. String contents are escaped by quoted_for_message, while keys and variant names stand
 * between backticks exactly as given. The functions keep no state and add no position; the reader
 * appends line and column to the finished text.
 */
#include "core/json/messages.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "core/json/float_text.hpp"
#include "core/json/utf8.hpp"
#include "core/json/value_token.hpp"

namespace velmora::core {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The binary search in shown_escaped needs these ranges sorted by `first` and free of overlaps; an
// entry out of order would be missed.
constexpr CodePointRange kEscapedRanges[] = {
#include "core/json/escaped_table.inc"
};

// Finds the last range starting at or before `c`, then checks its end. With ranges 5-7 and 20-30,
// 25 lands in the second, 10 lies past 7, and 3 comes before them both, which the begin() test
// catches.
bool shown_escaped(char32_t c) {
  auto it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                             [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(kEscapedRanges) && c <= std::prev(it)->last;
}

void append_unicode_escape(std::string& out, char32_t c) {
  char buf[8];
  auto end = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16).ptr;
  out += "\\u{";
  out.append(buf, end);
  out += '}';
}

std::string quoted_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace

std::string json_type_text(const Json& value) { return json_detail::token_type_text(json_detail::token_of(value)); }

namespace json_detail {

std::string token_type_text(const JsonToken& token) {
  switch (token.kind) {
    case JsonTokenKind::Null:
      return "null";
    case JsonTokenKind::Bool:
      return token.boolean ? "boolean `true`" : "boolean `false`";
    case JsonTokenKind::Unsigned:
      return "integer `" + std::to_string(token.unsigned_value) + "`";
    case JsonTokenKind::Signed:
      return "integer `" + std::to_string(token.signed_value) + "`";
    case JsonTokenKind::Float:
      // The float text keeps its fraction, so 3.0 shows as `3.0` and cannot be mistaken for the
      // integer `3`.
      return "floating point `" + std::string(json_float_text(token.float_value).view()) + "`";
    case JsonTokenKind::String:
      return "string " + quoted_for_message(token.text);
    case JsonTokenKind::Sequence:
      return "sequence";
    case JsonTokenKind::Map:
      return "map";
  }
  // Reached only by a kind outside the enumerators.
  return "null";
}

// Copies the text while escaping it: ASCII goes through the switch, longer sequences are decoded
// and copied whole unless the table wants them escaped.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    // Unsigned, since a signed char would make bytes from 0x80 up negative and fail the comparison
    // below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t length = decode_utf8(text, i, cp);
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD stands in for a byte that is not UTF-8
        // Moves on by one byte only, so a valid character right after a bad byte is still shown;
        // two stray bytes give two U+FFFD.
        ++i;
      } else {
        if (shown_escaped(cp))
          append_unicode_escape(out, cp);
        else
          out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F)
          append_unicode_escape(out, c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

// Returns nothing for an empty list, which is why unknown_field and unknown_variant handle that
// case before calling.
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "";
    case 1:
      return quoted_names(names);
    case 2:
      return quoted_names(names.first(1)) + " or " + quoted_names(names.last(1));
    default:
      return "one of " + quoted_names(names);
  }
}

std::string invalid_type(const JsonToken& token, std::string_view expected) {
  return "invalid type: " + token_type_text(token) + ", expected " + std::string(expected);
}

std::string invalid_value(const JsonToken& token, std::string_view expected) {
  return "invalid value: " + token_type_text(token) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // Without this branch the text would end in a bare "expected ".
  if (expected.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

}  // namespace json_detail
}  // namespace velmora::core
