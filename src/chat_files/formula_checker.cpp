/*
 * Checks a spreadsheet formula against a small grammar and rebuilds it in a uniform spelling,
 * without evaluating it. check_formula first refuses control characters and escape sequences, then
 * runs FormulaParser, a recursive descent parser that takes text from the front of rest_ and
 * appends what it accepts to output_. Expressions also report whether they are a plain cell or
 * range reference, which some function arguments require. With a sheet named Data, = sum(
 * data!a1:b2 ) comes back as SUM('Data'!A1:B2), without the equals sign.
 */
#include "chat_files/formula_checker.hpp"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/utf16.hpp"
#include "chat_files/text_format.hpp"
#include "core/control_characters.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "core/text.hpp"
#include "library/item_fields.hpp"

namespace velmora::chat_files {
namespace {

constexpr std::string_view kLeftoverText = "存在多余或不支持的公式语法（不能使用外部引用、DDE 或名称）";
constexpr std::string_view kNeedOperandText = "需要数值、文本、A1 引用或受支持的函数";
constexpr std::string_view kUnsafeSheetText = "仅支持安全的本工作簿工作表名称，禁止外部或 DDE 引用";
constexpr std::string_view kTooDeepText = "公式嵌套过深";

struct FormulaFunction {
  std::string_view name;
  unsigned min_args;
  unsigned max_args;
  // Argument positions (1-based) that must be a plain cell or range reference.
  unsigned reference_mask;
};

constexpr unsigned kList = 255;
// Names must be upper case because parse_function upper-cases the name before the lookup. TRUE and
// FALSE stand here for the form with parentheses; parse_name handles the bare words. SUMIF
// requires references as its first and third arguments.
constexpr std::array<FormulaFunction, 36> kFunctions{{
    {"ABS", 1, 1, 0},        {"AND", 1, kList, 0},    {"AVERAGE", 1, kList, 0}, {"CONCATENATE", 1, kList, 0},
    {"COUNT", 1, kList, 0},  {"COUNTA", 1, kList, 0}, {"COUNTIF", 2, 2, 1u << 1}, {"DATE", 3, 3, 0},
    {"DAY", 1, 1, 0},        {"FALSE", 0, 0, 0},      {"IF", 2, 3, 0},          {"IFERROR", 2, 2, 0},
    {"INT", 1, 1, 0},        {"LEFT", 1, 2, 0},       {"LEN", 1, 1, 0},         {"LOWER", 1, 1, 0},
    {"MAX", 1, kList, 0},    {"MID", 3, 3, 0},        {"MIN", 1, kList, 0},     {"MOD", 2, 2, 0},
    {"MONTH", 1, 1, 0},      {"NOT", 1, 1, 0},        {"OR", 1, kList, 0},      {"PI", 0, 0, 0},
    {"POWER", 2, 2, 0},      {"PRODUCT", 1, kList, 0}, {"RIGHT", 1, 2, 0},      {"ROUND", 2, 2, 0},
    {"ROUNDDOWN", 2, 2, 0},  {"ROUNDUP", 2, 2, 0},    {"SUM", 1, kList, 0},     {"SUMIF", 2, 3, (1u << 1) | (1u << 3)},
    {"TRIM", 1, 1, 0},       {"TRUE", 0, 0, 0},       {"UPPER", 1, 1, 0},       {"YEAR", 1, 1, 0},
}};

// The first match wins, so two-character operators must come before the single ones. With < ahead
// of <=, the text <=5 would leave =5 to be read as an operand and fail.
constexpr std::array<std::string_view, 12> kInfixOperators{"<=", ">=", "<>", "<", ">", "=",
                                                           "+",  "-",  "*",  "/", "^", "&"};

// U+FFFE and U+FFFF are included because XML 1.0 does not allow them.
bool is_formula_control(char32_t c) { return core::is_control_character(c) || c == 0xFFFE || c == 0xFFFF; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters and digits of any script count, so an unquoted sheet name need not be ASCII. The $ lets
// $A$1 arrive as one token.
bool is_name_scalar(char32_t c) {
  if (c == '$' || c == '.' || c == '_') return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

using core::decode_scalar_lossy;

// Looks for _xHHHH_, which OOXML readers turn into the character with that hex code. Otherwise
// _x000A_ could bring in a line feed that the control character scan does not see.
bool has_ooxml_escape(std::string_view text) {
  for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
    if (text[i] != '_' || (text[i + 1] != 'x' && text[i + 1] != 'X') || text[i + 6] != '_') continue;
    bool hex = true;
    for (std::size_t k = 2; k < 6; ++k) hex = hex && core::hex_digit_value(text[i + k]) >= 0;
    if (hex) return true;
  }
  return false;
}

std::string_view trim_spaces(std::string_view text) {
  while (text.starts_with(' ')) text.remove_prefix(1);
  while (text.ends_with(' ')) text.remove_suffix(1);
  return text;
}

// Two quotes in a row inside a quoted token stand for one.
std::string undouble(std::string_view inside, char quote) {
  std::string out;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    out += inside[i];
    if (inside[i] == quote && i + 1 < inside.size() && inside[i + 1] == quote) ++i;
  }
  return out;
}

// The bijective base-26 value of column letters; above 16384 reads as 0.
unsigned column_number(std::string_view letters) {
  unsigned value = 0;
  for (const char c : letters) {
    // XFD gives 24 * 676 + 6 * 26 + 4 = 16384, the last column; XFE gives 16385 and so 0. The
    // arithmetic holds for ASCII letters only.
    value = value * 26 + static_cast<unsigned>(core::ascii_upper(c) - 'A' + 1);
    if (value > 16384) return 0;
  }
  return value;
}

// The text and the sheet list are borrowed and must outlive the parser. Use output_ only after a
// successful parse, since a failure leaves the part accepted so far.
class FormulaParser {
 public:
  FormulaParser(std::string_view text, const std::vector<std::string>& sheets) : rest_(text), sheets_(sheets) {}

  std::string& output() { return output_; }
  std::string_view rest() const { return rest_; }

  // Returns whether the expression is a plain reference.
  core::Result<bool> parse_expression(unsigned depth) {
    auto reference = parse_operand(depth);
    VELMORA_TRY(reference);
    bool plain = *reference;
    // Operators form a flat chain without precedence, because only the shape is checked. When none
    // follows, the remaining text is left to the caller, which looks for a comma, a closing
    // parenthesis or the end. Any operator makes the result a computed value, so A1+B1 is not
    // plain.
    while (true) {
      skip_spaces();
      const auto op = std::ranges::find_if(kInfixOperators, [&](std::string_view o) { return rest_.starts_with(o); });
      if (op == kInfixOperators.end()) return plain;
      rest_.remove_prefix(op->size());
      output_ += *op;
      auto next = parse_operand(depth);
      VELMORA_TRY(next);
      plain = false;
    }
  }

 private:
  core::Result<bool> parse_operand(unsigned depth) {
    bool signed_operand = false;
    skip_spaces();
    while (rest_.starts_with('-') || rest_.starts_with('+')) {
      output_ += rest_.front();
      rest_.remove_prefix(1);
      signed_operand = true;
      skip_spaces();
    }
    auto reference = parse_primary(depth);
    VELMORA_TRY(reference);
    bool plain = *reference && !signed_operand;
    if (accept('%')) plain = false;
    return plain;
  }

  core::Result<bool> parse_primary(unsigned depth) {
    const char next = rest_.empty() ? '\0' : rest_.front();
    if (next == '"') {
      auto token = read_quoted('"');
      VELMORA_TRY(token);
      const std::string inside = undouble(std::string_view(*token).substr(1, token->size() - 2), '"');
      // The limit applies to the text after undoubling, so "a""b" counts as three units, while the
      // output keeps the token as written.
      if (core::utf16_length(inside) > kMaxFormulaTextUnits) return core::fail("单个公式文本常量不能超过 255 个字符");
      output_ += *token;
      return false;
    }
    if (next == '\'') {
      auto token = read_quoted('\'');
      VELMORA_TRY(token);
      return parse_sheet_reference(undouble(std::string_view(*token).substr(1, token->size() - 2), '\''));
    }
    if (next == '(') {
      rest_.remove_prefix(1);
      output_ += '(';
      // Parentheses and function calls are the two ways back into parse_expression, and both test
      // depth first, which bounds the recursion. (A1) still counts as a plain reference.
      if (depth >= kMaxFormulaDepth) return core::fail(std::string(kTooDeepText));
      auto inner = parse_expression(depth + 1);
      VELMORA_TRY(inner);
      if (auto closed = expect(')'); !closed) return core::fail(closed.error());
      return *inner;
    }
    if (core::is_ascii_digit(next) || next == '.') return parse_number();
    return parse_name(depth);
  }

  core::Result<bool> parse_number() {
    std::size_t end = 0;
    const auto digits = [&] {
      while (end < rest_.size() && core::is_ascii_digit(rest_[end])) ++end;
    };
    digits();
    if (end < rest_.size() && rest_[end] == '.') {
      ++end;
      digits();
    }
    if (end < rest_.size() && (rest_[end] == 'e' || rest_[end] == 'E')) {
      ++end;
      if (end < rest_.size() && (rest_[end] == '+' || rest_[end] == '-')) ++end;
      digits();
    }
    const std::string token(rest_.substr(0, end));
    if (!reads_as_finite_number(token)) return core::fail("公式中的数值无效");
    output_ += token;
    rest_.remove_prefix(end);
    return false;
  }

  // parse_number collects by shape only, so a lone point or 1e+ gets this far and fails for lack
  // of digits. 1e999 is well formed but overflows to infinity, which isfinite refuses.
  static bool reads_as_finite_number(const std::string& token) {
    bool has_digit = false;
    std::size_t mantissa_end = token.find_first_of("eE");
    for (std::size_t i = 0; i < std::min(mantissa_end, token.size()); ++i) has_digit = has_digit || core::is_ascii_digit(token[i]);
    if (!has_digit) return false;
    if (mantissa_end != std::string::npos) {
      std::string_view exponent = std::string_view(token).substr(mantissa_end + 1);
      if (exponent.starts_with('+') || exponent.starts_with('-')) exponent.remove_prefix(1);
      if (exponent.empty()) return false;
    }
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    return end == token.c_str() + token.size() && std::isfinite(value);
  }

  core::Result<bool> parse_name(unsigned depth) {
    const std::string name = read_name();
    if (name.empty()) return core::fail(std::string(kNeedOperandText));
    skip_spaces();
    // A following ! or ( decides before the word itself does, so a sheet may be called TRUE. The
    // mark stays in rest_ for the called method to consume. The TRUE and FALSE test must precede
    // the cell check, which would refuse four letters.
    if (rest_.starts_with('!')) return parse_sheet_reference(name);
    if (rest_.starts_with('(')) return parse_function(name, depth);
    const std::string upper = core::ascii_upper(name);
    if (upper == "TRUE" || upper == "FALSE") {
      output_ += upper;
      return false;
    }
    return parse_cell_or_range(name);
  }

  // Plain references originate here. Each end needs a row and the second takes no sheet name, so
  // A:A and A1:Data!B2 are refused. The ends are not reordered: B2:A1 stays as written.
  core::Result<bool> parse_cell_or_range(const std::string& first) {
    if (auto cell = parse_a1_reference(first); !cell) return core::fail(cell.error());
    if (accept(':')) {
      if (auto cell = parse_a1_reference(read_name()); !cell) return core::fail(cell.error());
    }
    return true;
  }

  core::Result<bool> parse_function(const std::string& name, unsigned depth) {
    const std::string upper = core::ascii_upper(name);
    if (depth >= kMaxFormulaDepth) return core::fail(std::string(kTooDeepText));
    const auto function = std::ranges::find(kFunctions, std::string_view(upper), &FormulaFunction::name);
    if (function == kFunctions.end()) return core::fail("不支持的公式函数：" + upper);
    output_ += upper;
    if (auto opened = expect('('); !opened) return core::fail(opened.error());
    unsigned count = 0;
    if (!accept(')')) {
      for (unsigned position = 1;; ++position) {
        // Tested before the argument is parsed, so ABS(1,2) fails at position 2 and PI(1) at
        // position 1. An empty argument, as in IF(A1,,1), fails in parse_expression for want of an
        // operand.
        if (position - 1 == function->max_args) return core::fail(upper + " 的参数过多");
        auto reference = parse_expression(depth + 1);
        VELMORA_TRY(reference);
        count = position;
        if ((function->reference_mask & (1u << position)) != 0 && !*reference) {
          return core::fail(format_text("{} 的第 {} 个参数必须是单元格或区域引用", upper, position));
        }
        if (accept(',')) continue;
        if (auto closed = expect(')'); !closed) return core::fail(closed.error());
        break;
      }
    }
    if (count < function->min_args) return core::fail(upper + " 的参数不足");
    return false;
  }

  core::Result<bool> parse_sheet_reference(const std::string& name) {
    // A quoted token can carry characters that read_name would stop at, so they are refused here.
    // The [ in '[Book]Data'!A1 rules out a reference to another workbook.
    for (std::size_t i = 0; i < name.size();) {
      char32_t c = 0;
      i += decode_scalar_lossy(name, i, c);
      if (is_formula_control(c) || c == '|' || c == '*' || c == '/' || c == ':' || c == '?' || c == '[' ||
          c == '\\' || c == ']') {
        return core::fail(std::string(kUnsafeSheetText));
      }
    }
    const std::string wanted = library::unicode_lower(name);
    // Case is ignored in the match, but the output takes the workbook's own spelling, in quotes
    // with inner apostrophes doubled.
    const auto sheet = std::ranges::find_if(sheets_, [&](const std::string& s) { return library::unicode_lower(s) == wanted; });
    if (sheet == sheets_.end()) return core::fail("引用的工作表不在本工作簿中：" + name);
    output_ += '\'';
    for (const char c : *sheet) {
      output_ += c;
      if (c == '\'') output_ += '\'';
    }
    output_ += '\'';
    if (auto bang = expect('!'); !bang) return core::fail(bang.error());
    return parse_cell_or_range(read_name());
  }

  core::Result<void> parse_a1_reference(std::string_view token) {
    const auto refuse = [&] { return core::fail("无效的 A1 引用或不支持的名称：" + std::string(token)); };
    std::size_t i = 0;
    if (i < token.size() && token[i] == '$') ++i;
    const std::size_t letters_start = i;
    while (i < token.size() && is_ascii_letter(token[i])) ++i;
    const std::size_t letters = i - letters_start;
    if (letters < 1 || letters > 3 || column_number(token.substr(letters_start, letters)) == 0) return refuse();
    if (i < token.size() && token[i] == '$') ++i;
    const std::string_view row = token.substr(i);
    // At most seven digits fit easily in unsigned, so the from_chars result needs no check, and
    // the row limit is tested afterwards. A01 fails for its leading zero, and R1C1 because 1C1 is
    // not all digits.
    if (row.empty() || row.front() == '0' || !std::ranges::all_of(row, core::is_ascii_digit) || row.size() > 7) {
      return refuse();
    }
    unsigned value = 0;
    std::from_chars(row.data(), row.data() + row.size(), value);
    if (value < 1 || value > 1048576) return refuse();
    output_ += core::ascii_upper(token);
    return {};
  }

  std::string read_name() {
    skip_spaces();
    std::size_t end = 0;
    while (end < rest_.size()) {
      char32_t c = 0;
      const std::size_t length = decode_scalar_lossy(rest_, end, c);
      if (!is_name_scalar(c)) break;
      end += length;
    }
    std::string name(rest_.substr(0, end));
    rest_.remove_prefix(end);
    return name;
  }

  // The token with its quotes as written, from the opening quote at the front.
  core::Result<std::string> read_quoted(char quote) {
    for (std::size_t i = 1; i < rest_.size(); ++i) {
      if (rest_[i] != quote) continue;
      // A doubled quote is content and is stepped over as a pair; a single one ends the token.
      // Comparing bytes works because no byte of a multi-byte UTF-8 character equals an ASCII
      // quote.
      if (i + 1 < rest_.size() && rest_[i + 1] == quote) {
        ++i;
        continue;
      }
      std::string token(rest_.substr(0, i + 1));
      rest_.remove_prefix(i + 1);
      return token;
    }
    return core::fail("公式中的引号未闭合");
  }

  void skip_spaces() {
    while (rest_.starts_with(' ')) rest_.remove_prefix(1);
  }

  // Appends the character to output_ itself, so callers must not add it again. Leading spaces are
  // dropped even when nothing matches.
  bool accept(char c) {
    skip_spaces();
    if (!rest_.starts_with(c)) return false;
    rest_.remove_prefix(1);
    output_ += c;
    return true;
  }

  core::Result<void> expect(char c) {
    if (accept(c)) return {};
    return core::fail(std::string("公式中缺少 ") + c);
  }

  std::string output_;
  std::string_view rest_;
  const std::vector<std::string>& sheets_;
};

}  // namespace

core::Result<std::string> check_formula(std::string_view formula, const std::vector<std::string>& sheet_names) {
  if (core::utf16_length(formula) > kMaxFormulaUnits) return core::fail("公式不能超过 8192 个字符");
  for (std::size_t i = 0; i < formula.size();) {
    char32_t c = 0;
    i += decode_scalar_lossy(formula, i, c);
    if (is_formula_control(c)) return core::fail("公式不支持控制字符或 OOXML 转义序列");
  }
  if (has_ooxml_escape(formula)) return core::fail("公式不支持控制字符或 OOXML 转义序列");
  std::string_view text = trim_spaces(formula);
  if (text.starts_with('=')) text.remove_prefix(1);
  FormulaParser parser(text, sheet_names);
  auto parsed = parser.parse_expression(0);
  VELMORA_TRY(parsed);
  // The parser stops without an error at text it cannot continue with: A1 B1 leaves B1, which is
  // refused here.
  if (!trim_spaces(parser.rest()).empty()) return core::fail(std::string(kLeftoverText));
  // The output can be longer than the input because sheet names gain quotes, so the limit is
  // tested again.
  if (core::utf16_length(parser.output()) > kMaxFormulaUnits) return core::fail("补全工作表引用后的公式过长");
  return std::move(parser.output());
}

}  // namespace velmora::chat_files
