/*
 * Turns clock readings into unsigned epoch units, so a negative reading becomes 0 instead of
 * wrapping to a huge number.
 */
#include "storage/clock_time.hpp"

#include <chrono>

namespace velmora::storage {

std::uint64_t now_unix_millis(const core::Clock& clock) {
  const std::int64_t millis = clock.now_unix_millis();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

std::uint64_t now_unix_nanos(const core::Clock& clock) {
  // The dynamic type decides the precision: another clock at 1,500 ms gives 1,500,000,000.
  if (dynamic_cast<const core::SystemClock*>(&clock) != nullptr) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  }
  return now_unix_millis(clock) * 1'000'000;
}

}  // namespace velmora::storage
