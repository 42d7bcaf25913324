/*
 * Turns the parsed tokens of a BIFF8 formula back into formula text. biff_formula_text walks the
 * bytes once, left to right, and keeps a stack of finished text pieces: operands push a piece,
 * while operators and function calls replace the pieces they use with one longer piece. The
 * helpers look up a function by its number, write a cell reference and join arguments. The result
 * is all or nothing: an unhandled token, cut-off data or a stack that does not end with exactly
 * one piece gives no text.
 */
#include <bit>
#include <array>
#include <vector>

#include "attachments/office/biff_records.hpp"
#include "attachments/office/biff_workbook.hpp"

namespace velmora::attachments::office {

namespace {

using biff::le_field;

// The fixed count matters only for call tokens that carry no count of their own; a token with a
// count overrides it.
struct BuiltinFunction {
  std::uint16_t id;
  std::string_view name;
  int arguments;  // -1: variable, given by the token
};

// The functions we print; a formula calling any other keeps its cached value.
constexpr BuiltinFunction kBuiltinFunctions[] = {
    {0, "COUNT", -1}, {1, "IF", -1}, {2, "ISNA", 1}, {3, "ISERROR", 1}, {4, "SUM", -1}, {5, "AVERAGE", -1},
    {6, "MIN", -1}, {7, "MAX", -1}, {8, "ROW", -1}, {9, "COLUMN", -1}, {10, "NA", 0}, {11, "NPV", -1},
    {12, "STDEV", -1}, {13, "DOLLAR", -1}, {14, "FIXED", -1}, {15, "SIN", 1}, {16, "COS", 1}, {17, "TAN", 1},
    {18, "ATAN", 1}, {19, "PI", 0}, {20, "SQRT", 1}, {21, "EXP", 1}, {22, "LN", 1}, {23, "LOG10", 1},
    {24, "ABS", 1}, {25, "INT", 1}, {26, "SIGN", 1}, {27, "ROUND", 2}, {28, "LOOKUP", -1}, {29, "INDEX", -1},
    {30, "REPT", 2}, {31, "MID", 3}, {32, "LEN", 1}, {33, "VALUE", 1}, {34, "TRUE", 0}, {35, "FALSE", 0},
    {36, "AND", -1}, {37, "OR", -1}, {38, "NOT", 1}, {39, "MOD", 2}, {46, "VAR", -1}, {48, "TEXT", 2},
    {56, "PV", -1}, {57, "FV", -1}, {59, "PMT", -1}, {63, "RAND", 0}, {65, "DATE", 3}, {66, "TIME", 3},
    {67, "DAY", 1}, {68, "MONTH", 1}, {69, "YEAR", 1}, {70, "WEEKDAY", -1}, {71, "HOUR", 1}, {72, "MINUTE", 1},
    {73, "SECOND", 1}, {74, "NOW", 0}, {76, "ROWS", 1}, {77, "COLUMNS", 1}, {78, "OFFSET", -1},
    {82, "SEARCH", -1}, {97, "ATAN2", 2}, {98, "ASIN", 1}, {99, "ACOS", 1}, {100, "CHOOSE", -1},
    {101, "HLOOKUP", -1}, {102, "VLOOKUP", -1}, {109, "LOG", -1}, {111, "CHAR", 1}, {112, "LOWER", 1},
    {113, "UPPER", 1}, {114, "PROPER", 1}, {115, "LEFT", -1}, {116, "RIGHT", -1}, {117, "EXACT", 2},
    {118, "TRIM", 1}, {119, "REPLACE", 4}, {120, "SUBSTITUTE", -1}, {121, "CODE", 1}, {124, "FIND", -1},
    {127, "ISTEXT", 1}, {128, "ISNUMBER", 1}, {129, "ISBLANK", 1}, {140, "DATEVALUE", 1}, {148, "INDIRECT", -1},
    {162, "CLEAN", 1}, {169, "COUNTA", -1}, {183, "PRODUCT", -1}, {197, "TRUNC", -1}, {212, "ROUNDUP", 2},
    {213, "ROUNDDOWN", 2}, {219, "ADDRESS", -1}, {221, "TODAY", 0}, {227, "MEDIAN", -1},
    {228, "SUMPRODUCT", -1}, {336, "CONCATENATE", -1}, {337, "POWER", 2}, {342, "RADIANS", 1},
    {343, "DEGREES", 1}, {344, "SUBTOTAL", -1}, {345, "SUMIF", -1}, {346, "COUNTIF", -1}, {347, "COUNTBLANK", 1},
};

// Scans the table from the start and returns null for a number that is not listed, which makes the
// caller give up on the whole formula. The pointer refers to the constant table, so it stays
// valid.
const BuiltinFunction* builtin_function(std::uint32_t id) {
  for (const auto& function : kBuiltinFunctions)
    if (function.id == id) return &function;
  return nullptr;
}

// Indexed by token minus 0x03, so the order must follow the token numbers: 0x03 gives "+", 0x05
// gives "*" and 0x11 gives ":". The last three are the reference operators for intersection, union
// and range.
constexpr std::array<std::string_view, 15> kBinaryOperators = {"+", "-", "*", "/", "^", "&", "<", "<=",
                                                               "=", ">=", ">", "<>", " ", ",", ":"};

// Row and column fields of a reference token; bits 14 and 15 of the column
// field mark the column and the row as relative.
std::string cell_text(std::uint32_t row, std::uint32_t column_field) {
  // A set bit means relative, so the dollar sign is written when the bit is clear. Column field
  // 0x4001 with row 4 gives the letters for column 1 without a dollar, then "$5", because stored
  // rows count from zero.
  std::string out;
  if (!(column_field & 0x4000)) out.push_back('$');
  out.append(column_letters(column_field & 0x3FFF));
  if (!(column_field & 0x8000)) out.push_back('$');
  out.append(std::to_string(row + 1));
  return out;
}

// Appends the top `count` pieces to `out` in the order they were pushed, with commas between them,
// and removes them from the stack. Too few pieces returns false with both left unchanged. A count
// of zero appends nothing, which gives calls such as "PI()".
bool pop_arguments(std::vector<std::string>& stack, std::size_t count, std::string& out) {
  if (stack.size() < count) return false;
  for (std::size_t i = stack.size() - count; i < stack.size(); ++i) {
    // The comma depends on the index and not on `out` being empty, since `out` already holds the
    // function name and its opening bracket.
    if (i > stack.size() - count) out.push_back(',');
    out.append(stack[i]);
  }
  stack.resize(stack.size() - count);
  return true;
}

}  // namespace

std::optional<std::string> biff_formula_text(std::string_view tokens) {
  std::vector<std::string> stack;
  std::size_t at = 0;
  // `at` never passes the end of the tokens, so the subtraction cannot wrap. Each read of operand
  // bytes has to ask here first, because le_field does no checking itself.
  auto need = [&](std::size_t bytes) { return tokens.size() - at >= bytes; };
  while (at < tokens.size()) {
    const auto token = static_cast<std::uint8_t>(tokens[at++]);
    if (token >= 0x03 && token <= 0x11) {
      if (stack.size() < 2) return std::nullopt;
      // The right operand was pushed last, so it comes off first. The operands 1, 2, 3 followed by
      // 0x05 and 0x03 become "2*3" and then "1+2*3". No brackets are added for precedence, since
      // the formula's own brackets arrive as token 0x15.
      std::string right = std::move(stack.back());
      stack.pop_back();
      stack.back() += std::string(kBinaryOperators[token - 0x03]) + right;
      continue;
    }
    switch (token) {
      case 0x12: case 0x13: case 0x14: case 0x15:
        if (stack.empty()) return std::nullopt;
        if (token == 0x12) stack.back() = "+" + stack.back();
        else if (token == 0x13) stack.back() = "-" + stack.back();
        else if (token == 0x14) stack.back() += "%";
        else stack.back() = "(" + stack.back() + ")";
        continue;
      // An omitted argument is pushed as an empty piece so that the argument count still fits, as
      // in "IF(A1,,2)".
      case 0x16: stack.emplace_back(); continue;
      case 0x17: {  // a string constant: 8-bit count, option byte, characters
        if (!need(2)) return std::nullopt;
        const std::size_t count = static_cast<unsigned char>(tokens[at]);
        // The low bit of the option byte selects two bytes per character, which also doubles the
        // length checked and skipped below.
        const bool wide = tokens[at + 1] & 1;
        at += 2;
        if (!need(count * (wide ? 2 : 1))) return std::nullopt;
        std::string text = "\"";
        for (std::size_t i = 0; i < count; ++i) {
          const auto unit = wide ? le_field(tokens, at + 2 * i, 2) : static_cast<unsigned char>(tokens[at + i]);
          if (unit >= 0x80) return std::nullopt;  // kept simple: ASCII constants only
          text.push_back(static_cast<char>(unit));
          // A quote inside the constant is written twice, so that it does not end the literal
          // early.
          if (unit == '"') text.push_back('"');
        }
        at += count * (wide ? 2 : 1);
        stack.push_back(text + "\"");
        continue;
      }
      case 0x19: {  // attributes: only the SUM shortcut changes the text
        if (!need(3)) return std::nullopt;
        const auto kind = static_cast<std::uint8_t>(tokens[at]);
        const auto data = le_field(tokens, at + 1, 2);
        at += 3;
        if (kind & 0x04) {
          // The table holds data + 1 entries of two bytes, so data 3 skips 8 bytes. Without the
          // skip those bytes would be read as tokens.
          if (!need((std::size_t{data} + 1) * 2)) return std::nullopt;
          at += (std::size_t{data} + 1) * 2;  // the jump table of CHOOSE
        } else if (kind & 0x10) {
          if (stack.empty()) return std::nullopt;
          // This shortcut stands for a SUM with one argument and has no function token, so the
          // piece on top is wrapped in place.
          stack.back() = "SUM(" + stack.back() + ")";
        }
        continue;
      }
      case 0x1C: case 0x1D:
        if (!need(1)) return std::nullopt;
        stack.push_back(token == 0x1C ? biff_error_text(static_cast<std::uint8_t>(tokens[at]))
                                      : (tokens[at] ? "TRUE" : "FALSE"));
        at += 1;
        continue;
      case 0x1E:
        if (!need(2)) return std::nullopt;
        stack.push_back(std::to_string(le_field(tokens, at, 2)));
        at += 2;
        continue;
      case 0x1F:
        if (!need(8)) return std::nullopt;
        // The eight bytes are a little-endian double, put together from its low half and then its
        // high half.
        stack.push_back(format_plain_number(std::bit_cast<double>(
            std::uint64_t{le_field(tokens, at, 4)} | (std::uint64_t{le_field(tokens, at + 4, 4)} << 32))));
        at += 8;
        continue;
      default: break;
    }
    if (token < 0x20 || token >= 0x80) return std::nullopt;
    // Tokens from 0x20 to 0x7F repeat the same 32 bases in three classes, so 0x24, 0x44 and 0x64
    // all arrive here as 0x04.
    switch (token & 0x1F) {  // the token's base, whatever its class
      case 0x01: case 0x02: {  // a function call, fixed or with its argument count
        const bool variable = (token & 0x1F) == 0x02;
        if (!need(variable ? 3 : 2)) return std::nullopt;
        std::size_t count = 0;
        // The count byte comes before the function number, so `at` has to move past it before the
        // number is read.
        if (variable) count = static_cast<unsigned char>(tokens[at++]) & 0x7F;
        const auto* function = builtin_function(le_field(tokens, at, 2) & 0x7FFF);
        at += 2;
        // A call without a count cannot be printed for a function listed as variable, since
        // nothing tells how many pieces belong to it.
        if (!function || (!variable && function->arguments < 0)) return std::nullopt;
        if (!variable) count = static_cast<std::size_t>(function->arguments);
        std::string call = std::string(function->name) + "(";
        if (!pop_arguments(stack, count, call)) return std::nullopt;
        stack.push_back(call + ")");
        continue;
      }
      case 0x04:
        if (!need(4)) return std::nullopt;
        stack.push_back(cell_text(le_field(tokens, at, 2), le_field(tokens, at + 2, 2)));
        at += 4;
        continue;
      case 0x05:
        if (!need(8)) return std::nullopt;
        // Both rows are stored before both columns, so the first corner uses offsets 0 and 4 and
        // the second uses 2 and 6.
        stack.push_back(cell_text(le_field(tokens, at, 2), le_field(tokens, at + 4, 2)) + ":" +
                        cell_text(le_field(tokens, at + 2, 2), le_field(tokens, at + 6, 2)));
        at += 8;
        continue;
      case 0x06: case 0x07: case 0x08:  // memory areas: the tokens that follow say it all
        if (!need(6)) return std::nullopt;
        at += 6;
        continue;
      case 0x09:
        if (!need(2)) return std::nullopt;
        at += 2;
        continue;
      case 0x0A:
        if (!need(4)) return std::nullopt;
        // A deleted reference still fills its operand place; its stored bytes are skipped, as the
        // position is no longer meaningful.
        stack.emplace_back("#REF!");
        at += 4;
        continue;
      case 0x0B:
        if (!need(8)) return std::nullopt;
        stack.emplace_back("#REF!");
        at += 8;
        continue;
      default: return std::nullopt;  // arrays, names, shared parts, other sheets
    }
  }
  // Empty input ends here with no piece, and leftover operands end here with several; neither is a
  // complete formula.
  if (stack.size() != 1) return std::nullopt;
  return std::move(stack.back());
}

}  // namespace velmora::attachments::office
