/*
 * Parses one JSON value and writes it back indented, without converting numbers. A
 * recursive-descent reader builds a tree whose scalars are already output text, and a recursive
 * writer then adds the layout around them. The reader moves a single position through the borrowed
 * input; the first error ends parsing and is reported at that position. Because the tree is
 * complete before writing starts, a failure yields no partial output.
 */
#include "chat_files/json_content.hpp"
#include "chat_files/text_format.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/utf8.hpp"
#include "core/utf8_encode.hpp"
#include "core/json/write.hpp"

namespace velmora::chat_files {
namespace {

// A parsed value whose scalars keep their source text: numbers, true, false
// and null as written, strings already written out in the JSON writer's form.
struct RawJson {
  // Decides which of the fields below is meaningful; the others stay empty.
  enum class Kind { Scalar, Array, Object } kind = Kind::Scalar;
  std::string scalar;
  std::vector<RawJson> elements;
  std::map<std::string, RawJson> members;  // byte order; a later key replaces an earlier one
};

// One reader serves one document, since its position is not reset. Each read function starts on
// the first character of its construct and leaves the position just behind it.
class RawJsonReader {
 public:
  explicit RawJsonReader(std::string_view text) : text_(text) {}

  core::Result<RawJson> read_document() {
    auto value = read_value(0);
    VELMORA_TRY(value);
    skip_space();
    // A document is exactly one value: "1 2" parses the 1 and fails here.
    if (pos_ != text_.size()) return error("trailing characters");
    return value;
  }

 private:
  core::Result<RawJson> read_value(unsigned depth) {
    skip_space();
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      // The depth is the number of containers around this one, so 128 nested brackets pass and the
      // 129th fails. This bounds the recursion here and in write_pretty.
      if (depth >= kMaxJsonContentDepth) return error("recursion limit exceeded");
      return c == '{' ? read_object(depth + 1) : read_array(depth + 1);
    }
    if (c == '"') {
      auto text = read_string();
      VELMORA_TRY(text);
      return RawJson{RawJson::Kind::Scalar, core::write_json(core::Json(*text)), {}, {}};
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    for (std::string_view word : {"true", "false", "null"}) {
      // Compares the prefix alone. In "truex" the word is accepted and the x is then rejected by
      // whoever expects a comma, a bracket or the end.
      if (text_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        return RawJson{RawJson::Kind::Scalar, std::string(word), {}, {}};
      }
    }
    return error("expected value");
  }

  core::Result<RawJson> read_object(unsigned depth) {
    ++pos_;
    RawJson object{RawJson::Kind::Object, {}, {}, {}};
    skip_space();
    if (consume('}')) return object;
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return error("key must be a string");
      auto key = read_string();
      VELMORA_TRY(key);
      skip_space();
      if (!consume(':')) return error("expected `:`");
      auto value = read_value(depth);
      VELMORA_TRY(value);
      object.members.insert_or_assign(std::move(*key), std::move(*value));
      skip_space();
      // After a comma the loop requires another key, so a trailing comma as in {"a":1,} is an
      // error.
      if (consume(',')) continue;
      if (consume('}')) return object;
      return error("expected `,` or `}`");
    }
  }

  core::Result<RawJson> read_array(unsigned depth) {
    ++pos_;
    RawJson array{RawJson::Kind::Array, {}, {}, {}};
    skip_space();
    if (consume(']')) return array;
    while (true) {
      auto value = read_value(depth);
      VELMORA_TRY(value);
      array.elements.push_back(std::move(*value));
      skip_space();
      // As in objects, a comma must be followed by a value: [1,] fails in read_value at the
      // bracket.
      if (consume(',')) continue;
      if (consume(']')) return array;
      return error("expected `,` or `]`");
    }
  }

  // Checks the JSON number grammar and copies the token without computing its value, so size and
  // precision do not matter: -0.50e+3 is stored in that spelling.
  core::Result<RawJson> read_number() {
    const std::size_t start = pos_;
    consume('-');
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (consume('0')) {
      if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return error("invalid number");
    } else if (digits() == 0) {
      return error("invalid number");
    }
    if (consume('.') && digits() == 0) return error("invalid number");
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      // At most one sign is taken, so 1e+-5 fails for want of digits.
      if (!consume('+')) consume('-');
      if (digits() == 0) return error("invalid number");
    }
    return RawJson{RawJson::Kind::Scalar, std::string(text_.substr(start, pos_ - start)), {}, {}};
  }

  // Returns the decoded text without quotes. It serves keys and values alike, and the writer
  // escapes it again.
  core::Result<std::string> read_string() {
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        auto escaped = read_escape(out);
        VELMORA_TRY(escaped);
        continue;
      }
      if (c >= 0x80) {
        char32_t scalar = 0;
        // Bytes from 0x80 up must form valid UTF-8; a length of 0 signals a broken sequence. A
        // valid one is copied whole.
        const std::size_t length = core::decode_utf8(text_, pos_, scalar);
        if (length == 0) return error("invalid unicode code point");
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      out += static_cast<char>(c);
      ++pos_;
    }
    return error("EOF while parsing a string");
  }

  core::Result<void> read_escape(std::string& out) {
    ++pos_;
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return error("invalid escape");
    }
    auto unit = read_hex4();
    VELMORA_TRY(unit);
    char32_t scalar = *unit;
    if (scalar >= 0xDC00 && scalar <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      if (!text_.substr(pos_).starts_with("\\u")) return error("unexpected end of hex escape");
      pos_ += 2;
      auto low = read_hex4();
      VELMORA_TRY(low);
      if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
      // Joins the pair's two 10-bit halves: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
    }
    core::append_utf8(out, scalar);
    return {};
  }

  core::Result<char32_t> read_hex4() {
    // Checked once for all four digits, so the loop can index without a test of its own.
    if (pos_ + 4 > text_.size()) return error("EOF while parsing a string");
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return error("invalid escape");
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }

  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // "<reason> at line L column C", the column counted in bytes from 1.
  std::unexpected<std::string> error(std::string_view reason) const {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < std::min(pos_ + 1, text_.size()); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return core::fail(format_text("{} at line {} column {}", reason, line, column));
  }

  // Borrowed: the input must outlive the reader. The tree owns its strings and does not refer to
  // it.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Expects the caller to have indented the value's first line already, and adds no newline after
// the last one. At indent 0, [1] becomes a bracket, a line with two spaces and 1, and a closing
// bracket in the first column.
void write_pretty(std::string& out, const RawJson& value, std::size_t indent) {
  const std::string inner(2 * (indent + 1), ' ');
  const std::string outer(2 * indent, ' ');
  switch (value.kind) {
    case RawJson::Kind::Scalar:
      out += value.scalar;
      return;
    case RawJson::Kind::Array:
      if (value.elements.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        out += inner;
        write_pretty(out, value.elements[i], indent + 1);
        out += i + 1 < value.elements.size() ? ",\n" : "\n";
      }
      out += outer + "]";
      return;
    case RawJson::Kind::Object:
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (auto it = value.members.begin(); it != value.members.end(); ++it) {
        // Keys are stored decoded, unlike scalar values, so they need quoting and escaping here.
        out += inner + core::write_json(core::Json(it->first)) + ": ";
        write_pretty(out, it->second, indent + 1);
        out += std::next(it) != value.members.end() ? ",\n" : "\n";
      }
      out += outer + "}";
      return;
  }
}

}  // namespace

core::Result<std::string> pretty_print_json_content(std::string_view content) {
  auto value = RawJsonReader(content).read_document();
  VELMORA_TRY(value);
  std::string out;
  write_pretty(out, *value, 0);
  return out;
}

}  // namespace velmora::chat_files
