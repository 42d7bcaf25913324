/*
 * Reads JSON text on demand through one cursor, pos_, shared by all the methods. next_token
 * consumes a scalar whole but only announces a bracket; begin_seq or begin_map then enters it,
 * next_element or next_key steps through it, and end_seq or end_map must close it with the outcome
 * of the body. On top of these, read_json builds a Json recursively and charges its memory
 * beforehand, while ignore_value checks and drops a value with a loop and its own stack. Errors
 * carry a byte offset, which message() turns into line and column.
 */
#include "core/json/text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/json/messages.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "core/result.hpp"
#include "core/utf8_encode.hpp"

namespace velmora::core {
namespace {

// Reasons only: message() appends the line and column to them.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kMemoryLimit = "value exceeds the memory limit";

// Whether 10 * value + digit would not fit below `limit`.
template <class T>
bool overflows(T value, T digit, T limit) {
  // The limit itself still fits: for u64, 1844674407370955161 can take a further 5 but not a 6.
  // Comparing against limit / 10 avoids forming a product that would wrap.
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

// How many decimal digits `value` has (1 for 0).
int decimal_digits(std::uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// What the values read_json builds cost in memory, for the memory limit.
// A heap block of `bytes` also costs the allocator's header and rounding, and
// a large one is mapped on its own, in whole pages.
std::size_t block_cost(std::size_t bytes) {
  constexpr std::size_t kHeader = 16;
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kMappedFrom = 128 * 1024;
  const std::size_t with_header = bytes + kHeader;
  // 131071 bytes count as 131087; 131072 bytes plus the header round up to 33 pages, 135168 bytes.
  return bytes < kMappedFrom ? with_header : (with_header + kPage - 1) / kPage * kPage;
}

// The characters of a std::string past the 15 it keeps inside itself.
std::size_t characters_cost(std::size_t chars) { return chars > 15 ? block_cost(chars + 1) : 0; }

// A Json string, array or object is a pointer to a block of its own.
std::size_t string_value_cost(std::size_t chars) { return block_cost(sizeof(Json::string_t)) + characters_cost(chars); }

// An object of many keys is checked for repeats through a hash index, which
// lives while the object is read: a node and a bucket per key.
constexpr std::size_t kIndexBytesPerKey = 48;

// Finds repeated keys while an object is read: a plain scan for small objects,
// a hash of key positions once the object grows.
class RepeatedKeyCheck {
 public:
  // Keeps a reference to the object, which must outlive the check and may only be appended to: the
  // index relies on positions and keys staying as they were.
  explicit RepeatedKeyCheck(const Json::object_t::Container& object)
      : object_(object), index_(0, Hash{&object_}, Equal{&object_}) {}

  // Above the scan limit, first indexes the keys appended since the last call, then looks up the
  // text itself. The first indexed call therefore inserts all 16 keys, later ones just the
  // newcomers.
  bool contains(std::string_view key) {
    if (!indexes(object_.size()))
      return std::any_of(object_.begin(), object_.end(), [&](const auto& item) { return item.first == key; });
    for (; indexed_ < object_.size(); ++indexed_) index_.insert(indexed_);
    return index_.find(key) != index_.end();
  }

  // Whether an object of `keys` keys is checked through the index.
  static bool indexes(std::size_t keys) { return keys >= kScanLimit; }

 private:
  static constexpr std::size_t kScanLimit = 16;
  // Takes either a position or a text and hashes the key's characters in both cases, so a key not
  // yet in the object can be looked up without storing it.
  struct Hash {
    using is_transparent = void;
    const Json::object_t::Container* object;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    std::size_t operator()(std::size_t i) const { return (*this)(std::string_view((*object)[i].first)); }
  };
  struct Equal {
    using is_transparent = void;
    const Json::object_t::Container* object;
    std::string_view key(std::string_view k) const { return k; }
    std::string_view key(std::size_t i) const { return (*object)[i].first; }
    bool operator()(const auto& a, const auto& b) const { return key(a) == key(b); }
  };

  const Json::object_t::Container& object_;
  // How many leading keys of the object are in the index already.
  std::size_t indexed_ = 0;
  // Holds positions, not views: when the vector grows its strings move, and short ones carry their
  // characters with them.
  std::unordered_set<std::size_t, Hash, Equal> index_;
};

}  // namespace

// ---- positions and errors ----

int JsonTextReader::next_char() {
  // Consumes one byte; at the end of the text it returns a negative value and the cursor stays
  // put.
  const int c = peek();
  if (c >= 0) ++pos_;
  return c;
}

// Returns the next byte without consuming it, or a negative value at the end.
int JsonTextReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

// An error about what was just consumed points at the last byte read ...
std::unexpected<JsonDecodeError> JsonTextReader::error(std::string_view code) const {
  // The offset counts the bytes consumed, which equals the 1-based column of the last of them on a
  // first line: in "trx" the x is consumed and reported at column 3.
  return std::unexpected(JsonDecodeError{std::string(code), pos_});
}

// ... one about the byte looked at but not consumed points at that byte.
std::unexpected<JsonDecodeError> JsonTextReader::peek_error(std::string_view code) const {
  // In "[1 2]" the cursor stands before the 2 at offset 3, so column 4 is reported. At the end of
  // the text there is no byte to point at, hence the cap.
  return std::unexpected(JsonDecodeError{std::string(code), std::min(text_.size(), pos_ + 1)});
}

// Same position as error(), for reasons put together at run time.
std::unexpected<JsonDecodeError> JsonTextReader::fail(std::string reason) const {
  return std::unexpected(JsonDecodeError{std::move(reason), pos_});
}

std::string JsonTextReader::message(const JsonDecodeError& error) const {
  const std::size_t at = std::min(error.at.value_or(pos_), text_.size());
  const std::string_view before = text_.substr(0, at);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  return error.reason + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
}

JsonDecoded<> JsonTextReader::finish() {
  // Must come after the value has been read; white space is the one thing allowed to follow it.
  if (skip_whitespace() >= 0) return peek_error(kTrailingCharacters);
  return {};
}

// Expects the cursor on the opening bracket and consumes it only when the level is allowed, so a
// refusal points at that bracket. The level that brings the counter to zero is refused, so a
// counter of 2 admits one more level.
JsonDecoded<> JsonTextReader::enter_nesting() {
  if (--nesting_left_ == 0) return peek_error(kRecursionLimit);
  ++pos_;
  return {};
}

// Consumes the colon between a key and its value, with white space before it.
JsonDecoded<> JsonTextReader::object_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return peek_error(c < 0 ? kEofObject : kExpectedColon);
}

// ---- scalars ----

JsonDecoded<JsonToken> JsonTextReader::next_token() {
  // A string token's text may be a view of scratch_, so it has to be used or copied before another
  // string is parsed.
  JsonToken token;
  const int c = skip_whitespace();
  JsonDecoded<> read;
  switch (c) {
    case -1:
      return peek_error(kEofValue);
    case 'n':
      ++pos_;
      read = parse_ident("ull");
      break;
    case 't':
    case 'f':
      ++pos_;
      token.kind = JsonTokenKind::Bool;
      token.boolean = c == 't';
      read = parse_ident(c == 't' ? "rue" : "alse");
      break;
    case '-':
      // Recorded before the sign, because float_from_parts converts the text again from here and
      // takes the sign from it.
      number_start_ = pos_;
      ++pos_;
      read = parse_integer(false, token);
      break;
    case '"': {
      ++pos_;
      auto text = parse_string();
      VELMORA_TRY(text);
      token.kind = JsonTokenKind::String;
      token.text = *text;
      break;
    }
    case '[':
      // The bracket stays unconsumed; enter_nesting consumes it once the depth is checked.
      token.kind = JsonTokenKind::Sequence;
      break;
    case '{':
      token.kind = JsonTokenKind::Map;
      break;
    default:
      // This also refuses a stray comma or closing bracket where a value should stand.
      if (!is_ascii_digit(c)) return peek_error(kExpectedValue);
      number_start_ = pos_;
      read = parse_integer(true, token);
  }
  VELMORA_TRY(read);
  return token;
}

// Consumes nothing but white space when the value is something else. After an 'n' there is no way
// back, as no other value starts with it, so a misspelt null is an error rather than false.
JsonDecoded<bool> JsonTextReader::take_null() {
  if (skip_whitespace() != 'n') return false;
  ++pos_;
  if (auto read = parse_ident("ull"); !read) return std::unexpected(std::move(read.error()));
  return true;
}

// Checks the letters after the first, which the caller consumed. It does not look past them:
// "nullx" passes here and is refused by whatever reads the x next.
JsonDecoded<> JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next_char();
    if (c < 0) return error(kEofValue);
    if (c != static_cast<unsigned char>(expected)) return error(kExpectedIdent);
  }
  return {};
}

// ---- numbers ----
// Integers stay exact up to u64 / i64; past that, and for anything with a
// fraction or exponent, the value is a double: the nearest one to the whole
// text (std::from_chars, correctly rounded), so a double written in its
// shortest form reads back to the same bits. The walk over the digits only
// checks the syntax and keeps the leading digits that fit a u64 with their
// scale, which tell a value too small for a double (zero) from one too large.

JsonDecoded<> JsonTextReader::parse_integer(bool positive, JsonToken& out) {
  // Entered past any minus sign, on the first digit.
  const int c = next_char();
  if (c < 0) return error(kEofValue);
  if (c == '0') {
    // A leading zero must stand alone: "01" is refused at the 1, while "0.5" and "0e3" go on.
    if (is_ascii_digit(peek())) return peek_error(kInvalidNumber);
    return parse_number(positive, 0, out);
  }
  if (!is_ascii_digit(c)) return error(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  while (is_ascii_digit(peek())) {
    const auto digit = static_cast<std::uint64_t>(peek() - '0');
    // The digit that does not fit is left unconsumed so that parse_long_integer counts it. For
    // 18446744073709551616 the significand stays 1844674407370955161 and the final 6 becomes an
    // exponent of 1.
    if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      auto value = parse_long_integer(positive, significand);
      VELMORA_TRY(value);
      out.kind = JsonTokenKind::Float;
      out.float_value = *value;
      return {};
    }
    ++pos_;
    significand = significand * 10 + digit;
  }
  return parse_number(positive, significand, out);
}

// Chooses the token's kind once the integer digits are read: a point or exponent makes a double,
// otherwise the sign decides between unsigned and signed.
JsonDecoded<> JsonTextReader::parse_number(bool positive, std::uint64_t significand, JsonToken& out) {
  const int c = peek();
  if (c == '.' || c == 'e' || c == 'E') {
    auto value = c == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
    VELMORA_TRY(value);
    out.kind = JsonTokenKind::Float;
    out.float_value = *value;
  } else if (positive) {
    out.kind = JsonTokenKind::Unsigned;
    out.unsigned_value = significand;
  } else {
    // Below i64's range, and "-0" itself, the number is a double.
    const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
    // The negation is done in u64, where it wraps instead of overflowing. 9223372036854775808
    // gives the lowest i64 and stays an integer; 9223372036854775809 wraps to a positive value and
    // 0 stays 0, so both become doubles.
    if (negated >= 0) {
      out.kind = JsonTokenKind::Float;
      out.float_value = -static_cast<double>(significand);
    } else {
      out.kind = JsonTokenKind::Signed;
      out.signed_value = negated;
    }
  }
  return {};
}

// Moves the fraction's digits into the significand and lowers the exponent for each: "1.25"
// arrives with 1 and leaves with 125 and -2. `exponent_before_point` counts integer digits that
// did not fit.
JsonDecoded<double> JsonTextReader::parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point) {
  ++pos_;  // '.'
  int exponent_after_point = 0;
  while (is_ascii_digit(peek())) {
    const auto digit = static_cast<std::uint64_t>(peek() - '0');
    // Further digits cannot change the scale, so they are only stepped over; float_from_parts
    // still sees them in the text.
    if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      while (is_ascii_digit(peek())) ++pos_;
      const int exponent = exponent_before_point + exponent_after_point;
      if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent);
      return float_from_parts(positive, significand, exponent);
    }
    ++pos_;
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  // No digit followed the point, as in "1." or "1.e5".
  if (exponent_after_point == 0) return peek_error(peek() < 0 ? kEofValue : kInvalidNumber);
  const int exponent = exponent_before_point + exponent_after_point;
  if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent);
  return float_from_parts(positive, significand, exponent);
}

// Reads the exponent and adds it to the scale so far: "1.25e3" comes in with 125 and -2 and goes
// on with 125 and 1.
JsonDecoded<double> JsonTextReader::parse_exponent(bool positive, std::uint64_t significand, int starting_exponent) {
  ++pos_;  // 'e'
  bool positive_exponent = true;
  if (peek() == '+' || peek() == '-') positive_exponent = next_char() == '+';
  const int first = next_char();
  if (first < 0) return error(kEofValue);
  if (!is_ascii_digit(first)) return error(kInvalidNumber);
  int exponent = first - '0';
  while (is_ascii_digit(peek())) {
    const int digit = next_char() - '0';
    // The exponent no longer fits an int: 1e99999999999 is refused, while 0e99999999999 and
    // 1e-99999999999 read as zero once the remaining digits are consumed.
    if (overflows<int>(exponent, digit, std::numeric_limits<int>::max())) {
      // Too large an exponent: zero stays zero, anything else is out of range.
      if (significand != 0 && positive_exponent) return error(kNumberOutOfRange);
      while (is_ascii_digit(peek())) ++pos_;
      return positive ? 0.0 : -0.0;
    }
    exponent = exponent * 10 + digit;
  }
  // Summed in long long because two ints can overflow: 3 + 2147483647 is clamped to the largest
  // int, which still tells large from small.
  const long long total = positive_exponent ? static_cast<long long>(starting_exponent) + exponent
                                            : static_cast<long long>(starting_exponent) - exponent;
  const auto clamped = std::clamp<long long>(total, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return float_from_parts(positive, significand, static_cast<int>(clamped));
}

// Drops the digits past u64's range but counts them, so significand × 10^exponent keeps the
// number's magnitude.
JsonDecoded<double> JsonTextReader::parse_long_integer(bool positive, std::uint64_t significand) {
  int exponent = 0;
  while (is_ascii_digit(peek())) {
    ++pos_;
    ++exponent;
  }
  if (peek() == '.') return parse_decimal(positive, significand, exponent);
  if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent);
  return float_from_parts(positive, significand, exponent);
}

// `significand` and `exponent` only settle zeros and out-of-range results; the value itself is
// converted from the text between number_start_ and the cursor. The cursor must therefore stand
// right after the number.
JsonDecoded<double> JsonTextReader::float_from_parts(bool positive, std::uint64_t significand, int exponent) {
  if (significand == 0) return positive ? 0.0 : -0.0;
  const std::string_view number = text_.substr(number_start_, pos_ - number_start_);
  double value = 0;
  // An out-of-range status does not say in which direction, hence the estimate below: 1e-400 gives
  // 1 - 1 - 400, negative, so zero; 1e400 gives 400 and is refused.
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (status == std::errc() && end == number.data() + number.size()) return value;
  // Out of range: the value is significand × 10^exponent, whose first digit
  // stands at 10^(digits - 1 + exponent). Below 1 it underflowed to zero;
  // otherwise it is past the largest double.
  if (static_cast<long long>(decimal_digits(significand)) - 1 + exponent < 0) return positive ? 0.0 : -0.0;
  return error(kNumberOutOfRange);
}

// ---- strings ----

JsonDecoded<std::string_view> JsonTextReader::parse_string() {
  // A string without escapes is returned as a view of the input, with no copy. One with escapes is
  // put together in scratch_, and that view lasts until the next string is parsed.
  scratch_.clear();
  bool copied = false;
  // Start of the run of plain bytes that has not been copied to scratch_ yet.
  std::size_t start = pos_;
  while (true) {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == text_.size()) return error(kEofString);
    const char c = text_[pos_];
    if (c == '"') {
      std::string_view result = text_.substr(start, pos_ - start);
      // After an escape the last run still has to join the others: for a\nb, scratch_ holds the a
      // and the newline, and b is added here.
      if (copied) {
        scratch_.append(result);
        result = scratch_;
      }
      ++pos_;
      // Checked once over the finished text, after the closing quote is consumed, so the error
      // points at that quote and not at the bad byte.
      if (!json_detail::valid_utf8(result)) return error(kInvalidCodePoint);
      return result;
    }
    if (c == '\\') {
      // Saves the plain run before the backslash; parse_escape then appends the character it
      // stands for, and a new run begins behind it.
      scratch_.append(text_.substr(start, pos_ - start));
      copied = true;
      ++pos_;
      if (auto escape = parse_escape(); !escape) return std::unexpected(std::move(escape.error()));
      start = pos_;
      continue;
    }
    // Consumes the control character first, so that error() points at it.
    ++pos_;
    return error(kControlCharacter);
  }
}

// Starts after the backslash and appends the decoded character to scratch_.
JsonDecoded<> JsonTextReader::parse_escape() {
  const int c = next_char();
  switch (c) {
    case -1: return error(kEofString);
    case '"': scratch_ += '"'; break;
    case '\\': scratch_ += '\\'; break;
    case '/': scratch_ += '/'; break;
    case 'b': scratch_ += '\b'; break;
    case 'f': scratch_ += '\f'; break;
    case 'n': scratch_ += '\n'; break;
    case 'r': scratch_ += '\r'; break;
    case 't': scratch_ += '\t'; break;
    case 'u': return parse_unicode_escape();
    default: return error(kInvalidEscape);
  }
  return {};
}

JsonDecoded<> JsonTextReader::parse_unicode_escape() {
  auto first = hex_escape();
  VELMORA_TRY(first);
  const unsigned n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return {};
  }
  // A leading surrogate must be followed at once by \u and a trailing one.
  for (const char expected : {'\\', 'u'}) {
    const int c = peek();
    if (c < 0) return error(kEofString);
    ++pos_;
    if (c != expected) return error(kUnexpectedEndOfHex);
  }
  auto second = hex_escape();
  VELMORA_TRY(second);
  const unsigned n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneSurrogate);
  // Each half carries ten bits: D83D and DE00 leave 3D and 200, which join to F600, and adding
  // 10000 gives U+1F600 (all hex).
  append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

JsonDecoded<unsigned> JsonTextReader::hex_escape() {
  // Moves to the end so that the error points at the last byte of the text, not at the start of
  // the cut-off escape.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error(kEofString);
  }
  unsigned value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(text_[pos_++]);
    // A bad digit is only remembered: all four characters are consumed first, so the error points
    // at the fourth.
    valid = valid && digit >= 0;
    value = (value << 4) | static_cast<unsigned>(digit & 0xF);
  }
  if (!valid) return error(kInvalidEscape);
  return value;
}

// ---- arrays and objects ----

JsonDecoded<JsonTextReader::Seq> JsonTextReader::begin_seq() {
  // The cursor must be on the "[" that next_token announced. A successful call needs a matching
  // end_seq, which gives the level back.
  if (auto entered = enter_nesting(); !entered) return std::unexpected(std::move(entered.error()));
  return Seq{};
}

// True means the cursor is at an element, which the caller must read before asking again. False
// leaves the "]" for end_seq to consume.
JsonDecoded<bool> JsonTextReader::next_element(Seq& seq) {
  const int c = skip_whitespace();
  if (c < 0) return peek_error(kEofList);
  if (c == ']') return false;
  // No comma is expected before the first element, so in "[,1]" the comma is handed on and refused
  // as a value.
  if (seq.first) {
    seq.first = false;
    return true;
  }
  if (c != ',') return peek_error(kExpectedListCommaOrEnd);
  ++pos_;
  const int after = skip_whitespace();
  if (after == ']') return peek_error(kTrailingComma);
  if (after < 0) return peek_error(kEofValue);
  return true;
}

// Called after a failed body too, since the level has to be given back either way. The body's
// error takes precedence over one about the closing bracket.
JsonDecoded<> JsonTextReader::end_seq(Seq&, JsonDecoded<> body) {
  ++nesting_left_;
  JsonDecoded<> end;
  const int c = skip_whitespace();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    end = peek_error(skip_whitespace() == ']' ? kTrailingComma : kTrailingCharacters);
  } else {
    end = peek_error(c < 0 ? kEofList : kTrailingCharacters);
  }
  if (!body) {
    // Errors made without a position get the cursor as it stands now, past the "]" if that was
    // consumed.
    if (!body.error().at) body.error().at = pos_;
    return body;
  }
  return end;
}

JsonDecoded<JsonTextReader::Map> JsonTextReader::begin_map() {
  // Same contract as begin_seq, with the cursor on the "{" and end_map to close it.
  if (auto entered = enter_nesting(); !entered) return std::unexpected(std::move(entered.error()));
  return Map{};
}

// Returns the key with its closing quote consumed but the colon still ahead, so enter_value or
// skip_value has to follow. The view may lie in scratch_ and is gone once the next string is
// parsed. No value means "}" was reached and left for end_map.
JsonDecoded<std::optional<std::string_view>> JsonTextReader::next_key(Map& map) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofObject);
  if (c == '}') return std::nullopt;
  if (map.first) {
    map.first = false;
  } else if (c == ',') {
    ++pos_;
    c = skip_whitespace();
  } else {
    return peek_error(kExpectedObjectCommaOrEnd);
  }
  if (c == '"') {
    ++pos_;
    auto key = parse_string();
    VELMORA_TRY(key);
    return *key;
  }
  // Also reached for a "}" after a comma; an empty object has returned above.
  if (c == '}') return peek_error(kTrailingComma);
  return peek_error(c < 0 ? kEofValue : kKeyMustBeString);
}

// Consumes the colon and leaves the cursor at the value for the caller to read.
JsonDecoded<> JsonTextReader::enter_value(Map&) { return object_colon(); }

// The alternative to enter_value for a value nobody wants: consumes it whole.
JsonDecoded<> JsonTextReader::skip_value(Map&) {
  if (auto colon = object_colon(); !colon) return colon;
  return ignore_value();
}

// The counterpart of end_seq: gives the level back, expects "}" and lets an error of the body win.
JsonDecoded<> JsonTextReader::end_map(Map&, JsonDecoded<> body) {
  ++nesting_left_;
  JsonDecoded<> end;
  const int c = skip_whitespace();
  if (c == '}')
    ++pos_;
  else
    end = peek_error(c == ',' ? kTrailingComma : c < 0 ? kEofObject : kTrailingCharacters);
  if (!body) {
    // For {"a":1,"a":2} the reader stops after the second key; the next byte is a colon, so the
    // cursor stays at 10 and column 10, that key's closing quote, is reported.
    if (!body.error().at) body.error().at = pos_;
    return body;
  }
  return end;
}

// ---- whole values ----

JsonDecoded<> JsonTextReader::take_memory(std::size_t bytes) {
  // Comparing before subtracting keeps the unsigned balance from wrapping. A refusal leaves the
  // balance alone and sets the flag that tells it apart from a syntax error.
  if (bytes > memory_left_) {
    over_memory_limit_ = true;
    return error(kMemoryLimit);
  }
  memory_left_ -= bytes;
  return {};
}

// Grows a full vector by doubling, as push_back would, but counted first: the
// old block is still held while the new one is filled.
template <class Items>
JsonDecoded<> JsonTextReader::make_room(Items& items) {
  const std::size_t capacity = items.capacity();
  if (items.size() < capacity) return {};
  const std::size_t grown = capacity == 0 ? 1 : 2 * capacity;
  // Charged before the reserve, so a refused block is never allocated. Growing from 4 to 8
  // elements briefly counts both blocks, 12 elements' worth.
  VELMORA_TRY(take_memory(block_cost(grown * sizeof(typename Items::value_type))));
  items.reserve(grown);
  // The old block is gone; it is credited with the same formula it was charged by, so the balance
  // stays exact.
  if (capacity > 0) memory_left_ += block_cost(capacity * sizeof(typename Items::value_type));
  return {};
}

// Overwrites `out` with the next value. After an error `out` may hold the part built so far.
JsonDecoded<> JsonTextReader::read_json(Json& out) {
  auto token = next_token();
  VELMORA_TRY(token);
  switch (token->kind) {
    case JsonTokenKind::Null: out = nullptr; return {};
    case JsonTokenKind::Bool: out = token->boolean; return {};
    case JsonTokenKind::Unsigned: out = token->unsigned_value; return {};
    case JsonTokenKind::Signed: out = token->signed_value; return {};
    case JsonTokenKind::Float: out = token->float_value; return {};
    case JsonTokenKind::String:
      // Charged before the characters are copied out of the token.
      VELMORA_TRY(take_memory(string_value_cost(token->text.size())));
      out = std::string(token->text);
      return {};
    case JsonTokenKind::Sequence: {
      VELMORA_TRY(take_memory(block_cost(sizeof(Json::array_t))));
      auto seq = begin_seq();
      VELMORA_TRY(seq);
      out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      // Carries the first failure out of the loop instead of returning at once, because end_seq
      // still has to run.
      JsonDecoded<> body;
      while (body) {
        auto more = next_element(*seq);
        if (!more) body = std::unexpected(std::move(more.error()));
        if (!body || !*more) break;
        body = make_room(items);
        // The element is filled in place. The reference holds because this vector does not grow
        // again until the nested call has returned.
        if (body) body = read_json(items.emplace_back());
      }
      return end_seq(*seq, std::move(body));
    }
    case JsonTokenKind::Map: {
      VELMORA_TRY(take_memory(block_cost(sizeof(Json::object_t))));
      auto map = begin_map();
      VELMORA_TRY(map);
      out = Json::object();
      // Appending to the underlying vector: the check below already keeps keys unique.
      auto& items = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      RepeatedKeyCheck repeated(items);
      std::size_t indexed_keys = 0;
      JsonDecoded<> body;
      while (body) {
        auto key = next_key(*map);
        if (!key) body = std::unexpected(std::move(key.error()));
        if (!body || !*key) break;
        if (RepeatedKeyCheck::indexes(items.size())) {
          // Charged before contains() builds the index: 16 keys cost 768 bytes at once, then 48
          // for each key added. `indexed_keys` moves only after a successful charge, so the credit
          // at the end matches what was taken.
          body = take_memory((items.size() - indexed_keys) * kIndexBytesPerKey);
          if (!body) break;
          indexed_keys = items.size();
        }
        if (repeated.contains(**key)) {
          // Carries no position; end_map supplies it.
          body = unplaced(json_detail::duplicate_field(**key));
          break;
        }
        // Only characters outside the string object are counted here; the string object itself is
        // part of the element that make_room charges.
        body = take_memory(characters_cost((**key).size()));
        if (body) body = make_room(items);
        if (!body) break;
        // Copied before the value is read, as a string inside the value would overwrite scratch_,
        // where the key may lie.
        std::string name(**key);
        body = enter_value(*map);
        if (body) body = read_json(items.emplace_back(std::move(name), Json()).second);
      }
      // The index goes with `repeated` at the end of this object.
      memory_left_ += indexed_keys * kIndexBytesPerKey;
      return end_map(*map, std::move(body));
    }
  }
  return {};
}

// Accepts a variant as "name" or as {"name": null} and returns its index in `names`.
JsonDecoded<std::size_t> JsonTextReader::read_variant(std::span<const std::string_view> names) {
  const auto find = [&](std::string_view name) -> JsonDecoded<std::size_t> {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return fail(json_detail::unknown_variant(name, names));
    return static_cast<std::size_t>(found - names.begin());
  };
  const int c = skip_whitespace();
  if (c < 0) return peek_error(kEofValue);
  if (c == '"') {
    ++pos_;
    auto name = parse_string();
    VELMORA_TRY(name);
    return find(*name);
  }
  if (c != '{') return peek_error(kExpectedValue);

  if (auto entered = enter_nesting(); !entered) return std::unexpected(std::move(entered.error()));
  // next_token also lets non-strings through, so a key such as 3 gets an invalid-type message
  // naming what was found.
  auto key = next_token();
  VELMORA_TRY(key);
  if (key->kind != JsonTokenKind::String) return fail(json_detail::invalid_type(*key, "variant identifier"));
  // Looked up before the next token is read, while the key's text is still valid.
  auto index = find(key->text);
  if (!index) return index;
  if (auto colon = object_colon(); !colon) return std::unexpected(std::move(colon.error()));
  auto unit = next_token();
  VELMORA_TRY(unit);
  if (unit->kind != JsonTokenKind::Null) return fail(json_detail::invalid_type(*unit, "unit"));
  // Gives back the level taken for the "{", the job end_map does elsewhere.
  ++nesting_left_;
  const int close = skip_whitespace();
  if (close == '}') {
    ++pos_;
    return index;
  }
  return error(close < 0 ? kEofObject : kExpectedValue);
}

// ---- skipping ----
// An unknown key's value is skipped without building anything. It gets the
// structural checks of a value that is read (nesting past 127 levels and a
// key repeated within an object are refused), but not the checks on what a
// value holds: lone surrogates and numbers past a double's range pass, as
// stored files written by earlier versions may hold them. A trailing comma
// reads as a missing value.

JsonDecoded<> JsonTextReader::ignore_value() {
  // Both stacks are members used afresh for each skipped value: the open brackets, and one set of
  // keys per open object.
  ignored_frames_.clear();
  ignored_keys_.clear();
  // The innermost open bracket around the value about to be read, 0 at the top; brackets further
  // out wait in ignored_frames_.
  char enclosing = 0;
  while (true) {
    const int c = skip_whitespace();
    char frame = 0;
    JsonDecoded<> read;
    switch (c) {
      case -1: return peek_error(kEofValue);
      case 'n': ++pos_; read = parse_ident("ull"); break;
      case 't': ++pos_; read = parse_ident("rue"); break;
      case 'f': ++pos_; read = parse_ident("alse"); break;
      case '-': ++pos_; read = ignore_integer(); break;
      case '"': ++pos_; read = ignore_string(); break;
      case '[':
      case '{': {
        // The levels open around this value, plus the skipped ones, plus this one.
        const std::size_t open = ignored_frames_.size() + (enclosing != 0 ? 1 : 0) + 1;
        // Refuses the same level as enter_nesting, but leaves nesting_left_ untouched: with 2
        // left, one bracket passes (2 > 1) and a second inside it does not (2 <= 2).
        if (static_cast<std::size_t>(std::max(nesting_left_, 0)) <= open) return peek_error(kRecursionLimit);
        if (enclosing != 0) ignored_frames_ += enclosing;
        enclosing = 0;
        ++pos_;
        frame = static_cast<char>(c);
        if (frame == '{') ignored_keys_.emplace_back();
        break;
      }
      default:
        if (!is_ascii_digit(c)) return peek_error(kExpectedValue);
        read = ignore_integer();
    }
    if (!read) return read;

    // False right after an opening bracket, where a close may follow but a comma may not.
    bool accept_comma = true;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
    } else if (!ignored_frames_.empty()) {
      // From here `frame` is the container the finished value belongs to. A scalar with nothing
      // open around it ends the skip instead.
      frame = ignored_frames_.back();
      ignored_frames_.pop_back();
    } else {
      return {};
    }

    // Closes as many containers as end here. In {"a":[1]} the "]" after the 1 brings back the "{"
    // frame, whose "}" then empties the stack and returns.
    while (true) {
      const int next = skip_whitespace();
      if (next == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
        ++pos_;
        if (frame == '{') ignored_keys_.pop_back();
        if (ignored_frames_.empty()) return {};
        frame = ignored_frames_.back();
        ignored_frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (next < 0) return peek_error(frame == '[' ? kEofList : kEofObject);
      // After a value only a comma or the matching bracket may follow; right after an opening
      // bracket the first item is read below.
      if (accept_comma) return peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      break;
    }

    if (frame == '{') {
      const int quote = skip_whitespace();
      if (quote != '"') return peek_error(quote < 0 ? kEofObject : kKeyMustBeString);
      ++pos_;
      auto key = ignored_key();
      if (!key) return std::unexpected(std::move(key.error()));
      // The innermost open object is the last one opened.
      if (!ignored_keys_.back().insert(*key).second) return fail(json_detail::duplicate_field(*key));
      if (auto colon = object_colon(); !colon) return colon;
    }
    // The container becomes the surroundings of its next value, read on the next round.
    enclosing = frame;
  }
}

// A key of a skipped object, past its opening quote: the text it stands for,
// so that keys written with and without escapes compare as the parser
// compares them. A key that only the looser check passes (a lone surrogate)
// stands for its escaped form.
JsonDecoded<std::string> JsonTextReader::ignored_key() {
  const std::size_t start = pos_;
  // The strict syntax walk comes first and fixes where the key ends; the slice below leaves out
  // the closing quote.
  if (auto skipped = ignore_string(); !skipped) return std::unexpected(std::move(skipped.error()));
  const std::string_view escaped = text_.substr(start, pos_ - 1 - start);
  if (escaped.find('\\') == std::string_view::npos) return std::string(escaped);
  const std::size_t end = pos_;
  pos_ = start;
  auto decoded = parse_string();
  std::string key = decoded ? std::string(*decoded) : std::string(escaped);
  pos_ = end;
  return key;
}

// Checks the form of a number, past any minus sign, without computing it; 1e999 therefore passes.
JsonDecoded<> JsonTextReader::ignore_integer() {
  const int c = next_char();
  if (c == '0') {
    if (is_ascii_digit(peek())) return peek_error(kInvalidNumber);
  } else if (is_ascii_digit(c)) {
    while (is_ascii_digit(peek())) ++pos_;
  } else {
    return error(kInvalidNumber);
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_ascii_digit(peek())) return peek_error(kInvalidNumber);
    while (is_ascii_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') return ignore_exponent();
  return {};
}

// Needs at least one digit after the optional sign; further digits are unlimited, since no
// exponent is computed.
JsonDecoded<> JsonTextReader::ignore_exponent() {
  ++pos_;  // 'e'
  if (peek() == '+' || peek() == '-') ++pos_;
  if (!is_ascii_digit(next_char())) return error(kInvalidNumber);
  while (is_ascii_digit(peek())) ++pos_;
  return {};
}

JsonDecoded<> JsonTextReader::ignore_string() {
  while (true) {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == text_.size()) return error(kEofString);
    // Consumed before it is judged, so a control character is the byte the error points at.
    const char c = text_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return error(kControlCharacter);
    switch (next_char()) {
      case -1: return error(kEofString);
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u':
        if (auto hex = hex_escape(); !hex) return std::unexpected(std::move(hex.error()));
        break;
      default: return error(kInvalidEscape);
    }
  }
}

}  // namespace velmora::core
