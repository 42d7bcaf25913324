#include "core/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::core {
namespace {

// Decimal notation is used while the decimal point falls within 16 digits left
// of the first digit or 5 places right of it (1e-5 <= |v| < 1e16); outside that
// range the layout is d.ddde±x with no '+' and no leading exponent zeros.
constexpr int kMaxIntegerDigits = 16;
constexpr int kMaxLeadingZeros = 5;

class Builder {
 public:
  explicit Builder(FloatText& out) : out_(out) {}
  void put(char c) { out_.chars[out_.size++] = c; }
  void put(std::string_view s) {
    std::memcpy(out_.chars.data() + out_.size, s.data(), s.size());
    out_.size = static_cast<std::uint8_t>(out_.size + s.size());
  }
  void zeros(int count) {
    for (int i = 0; i < count; ++i) put('0');
  }
  void exponent(int e) {
    put('e');
    char buf[8];
    auto end = std::to_chars(buf, buf + sizeof buf, e).ptr;
    put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

 private:
  FloatText& out_;
};

}  // namespace

FloatText json_float_text(double value) {
  FloatText out;
  Builder b(out);
  if (std::isnan(value)) {
    b.put("NaN");
    return out;
  }
  if (std::signbit(value)) b.put('-');
  value = std::fabs(value);
  if (std::isinf(value)) {
    b.put("inf");
    return out;
  }
  if (value == 0) {
    b.put("0.0");
    return out;
  }

  // Shortest round-trip digits, read back out of the scientific form "d.ddde±x".
  char sci[32];
  auto end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  std::string_view text(sci, static_cast<std::size_t>(end - sci));
  auto e_at = text.find('e');
  char digit_buf[20];
  std::size_t length = 0;
  for (char c : text.substr(0, e_at))
    if (c != '.') digit_buf[length++] = c;
  std::string_view digits(digit_buf, length);
  int exponent = 0;
  auto exp_text = text.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int len = static_cast<int>(length);
  const int point = exponent + 1;  // digits before the decimal point: 10^(point-1) <= v < 10^point
  if (len <= point && point <= kMaxIntegerDigits) {
    b.put(digits);
    b.zeros(point - len);
    b.put(".0");
  } else if (0 < point && point <= kMaxIntegerDigits) {
    b.put(digits.substr(0, static_cast<std::size_t>(point)));
    b.put('.');
    b.put(digits.substr(static_cast<std::size_t>(point)));
  } else if (-kMaxLeadingZeros < point && point <= 0) {
    b.put("0.");
    b.zeros(-point);
    b.put(digits);
  } else {
    b.put(digits[0]);
    if (len > 1) {
      b.put('.');
      b.put(digits.substr(1));
    }
    b.exponent(point - 1);
  }
  return out;
}

}  // namespace velmora::core
