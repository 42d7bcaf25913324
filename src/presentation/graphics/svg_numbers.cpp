/*
 * Turns attribute text into doubles in three layers. The innermost reads one piece, checking the
 * grammar by hand before handing it to std::from_chars. The middle one cuts a value into pieces
 * and gives up at the first bad one. The outermost applies the caller's range and picks the
 * message. Infinities and NaN pass through the first two layers as ordinary numbers and are
 * stopped only in the last.
 */
#include "presentation/graphics/svg_numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/text.hpp"
#include "core/utf8_units.hpp"

namespace velmora::presentation::graphics {
namespace {


std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && core::is_ascii_digit(text[at])) ++at;
  return at;
}

std::optional<double> special_number(std::string_view word, bool negative) {
  const std::string lower = core::ascii_lower(word);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    return std::nullopt;
  }
  // NaN has to be refused later by std::isfinite, not by comparison, whichever sign it gets here.
  return negative ? -value : value;
}

bool is_number_separator(char32_t c) { return c == U',' || core::is_unicode_whitespace(c); }

}  // namespace

std::optional<double> parse_svg_number(std::string_view piece) {
  std::string_view body = piece;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Tested before the digit grammar, which would refuse these words for having no digits.
  if (auto special = special_number(body, negative)) return special;

  const std::size_t integer_end = skip_digits(body, 0);
  std::size_t end = integer_end;
  std::size_t fraction_digits = 0;
  if (end < body.size() && body[end] == '.') {
    const std::size_t fraction_end = skip_digits(body, end + 1);
    fraction_digits = fraction_end - end - 1;
    end = fraction_end;
  }
  // Refuses "", "." and ".e5", while "5." and ".5" pass because one side of the point has digits.
  if (integer_end == 0 && fraction_digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (end < body.size() && (body[end] == 'e' || body[end] == 'E')) {
    std::size_t at = end + 1;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) {
      negative_exponent = body[at] == '-';
      ++at;
    }
    const std::size_t exponent_end = skip_digits(body, at);
    // An exponent mark needs digits: "1e" and "1e+" are refused as a whole, not read as 1 with
    // something left over.
    if (exponent_end == at) return std::nullopt;
    end = exponent_end;
  }
  // Leftover text means the piece is not a number, so "12px", "0x10" and "10-5" fail here.
  if (end != body.size()) return std::nullopt;

  double value = 0;
  // The sign was removed because std::from_chars accepts no leading plus; it is put back on
  // return.
  const auto [ptr, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range) {
    // std::from_chars leaves value unchanged when out of range, so the result is set here: 1e999
    // becomes infinity, 1e-999 becomes 0.
    value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::vector<double>> svg_number_tokens(std::string_view value) {
  std::vector<double> numbers;
  std::size_t start = 0;
  std::size_t at = 0;
  auto take_piece = [&](std::size_t end) {
    // Two separators in a row, or one at either end, leave an empty piece: "1,,2" gives two
    // numbers, and "" gives an empty list, not a failure.
    if (end == start) return true;
    const auto number = parse_svg_number(value.substr(start, end - start));
    if (!number) return false;
    numbers.push_back(*number);
    return true;
  };
  while (at < value.size()) {
    const core::Utf8Unit unit = core::decode_utf8_at(value, at);
    if (unit.valid && is_number_separator(unit.scalar)) {
      if (!take_piece(at)) return std::nullopt;
      start = at + unit.length;
    }
    at += unit.length;
  }
  // The last piece has no separator after it, so the loop never takes it.
  if (!take_piece(value.size())) return std::nullopt;
  return numbers;
}

core::Result<std::vector<double>> parse_svg_number_list(std::string_view value, double limit, bool non_negative) {
  auto numbers = svg_number_tokens(value);
  if (!numbers) return core::fail(std::string(kSvgNotANumberText));
  if (numbers->empty()) return core::fail(std::string(kSvgOverBudgetText));
  for (const double number : *numbers) {
    // The finite test is needed besides the limit, since NaN compares false with everything and
    // would pass both other tests.
    if (!std::isfinite(number) || std::abs(number) > limit || (non_negative && number < 0)) {
      return core::fail(std::string(kSvgOverBudgetText));
    }
  }
  return std::move(*numbers);
}

}  // namespace velmora::presentation::graphics
