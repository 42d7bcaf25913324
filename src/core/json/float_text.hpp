#pragma once
// Floating-point numbers as the writer and the error messages show them: the
// shortest text that reads back to the same double, always with a fraction or
// an exponent ("1920.0", "0.1", "1e21", "1.5e-7", "-0.0").
#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::core {

struct FloatText {
  std::array<char, 32> chars{};
  std::uint8_t size = 0;
  std::string_view view() const { return {chars.data(), size}; }
};

// Finite values only have a JSON form; NaN and the infinities come out as
// "NaN", "inf" and "-inf" (the writer writes null for them instead).
FloatText json_float_text(double value);

}  // namespace velmora::core
