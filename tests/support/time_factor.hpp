#pragma once
// The one rule for how long a test waits. A wait in a test is a bound on
// something that should happen far sooner; on a loaded machine (a 2-core CI
// runner, other builds beside it) "far sooner" stretches. Every such bound
// goes through scaled(): VELMORA_TEST_TIME_FACTOR (a number >= 1, default 1)
// multiplies it, so a slow machine raises the factor instead of each test
// guessing a bigger constant. Never used for a delay that must pass.
#include <chrono>
#include <cstdlib>
#include <string>

namespace velmora::test {

inline double time_factor() {
  static const double factor = [] {
    const char* text = std::getenv("VELMORA_TEST_TIME_FACTOR");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end && *end == '\0' && value >= 1.0 && value <= 1000.0 ? value : 1.0;
  }();
  return factor;
}

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(bound).count();
  return std::chrono::milliseconds(static_cast<long long>(ms * time_factor()));
}

}  // namespace velmora::test
