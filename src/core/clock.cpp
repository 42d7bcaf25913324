/*
 * Supplies real and hand-moved time and turns millisecond counts into UTC text or unsigned stored
 * values. Both text forms share one formatter, and the stored forms read through the Clock they
 * are given, except that nanoseconds for a SystemClock come straight from the system.
 */
#include "core/clock.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora::core {
namespace {

// 9999-12-31T23:59:59.999Z
constexpr std::int64_t last_four_digit_year_millis = 253402300799999;

// Splits the time into a calendar day and the rest of that day: 86,461,005 becomes 1970-01-02 and
// 00:01:01.005. The offset is fixed text, as the value is already UTC.
std::string format_utc(std::int64_t unix_millis, bool with_millis) {
  using namespace std::chrono;
  // Clamping keeps the year at four digits, so the text has a fixed width and fits the buffer.
  const sys_time<milliseconds> time{milliseconds{std::clamp<std::int64_t>(unix_millis, 0, last_four_digit_year_millis)}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock_time{time - day};
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int{date.year()},
                             unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(clock_time.hours().count()),
                             static_cast<int>(clock_time.minutes().count()),
                             static_cast<int>(clock_time.seconds().count()));
  if (with_millis) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03d",
                            static_cast<int>(clock_time.subseconds().count()));
  }
  return std::string(text, static_cast<std::size_t>(length)) + "+00:00";
}

}  // namespace

std::int64_t SystemClock::now_unix_millis() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::chrono::steady_clock::time_point SystemClock::now_monotonic() const { return std::chrono::steady_clock::now(); }

ManualClock::ManualClock(std::int64_t unix_millis) : unix_millis_(unix_millis) {}

std::int64_t ManualClock::now_unix_millis() const {
  std::lock_guard lock(mutex_);
  return unix_millis_;
}

std::chrono::steady_clock::time_point ManualClock::now_monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void ManualClock::set_unix_millis(std::int64_t unix_millis) {
  std::lock_guard lock(mutex_);
  unix_millis_ = unix_millis;
}

void ManualClock::advance(std::chrono::milliseconds step) {
  std::lock_guard lock(mutex_);
  unix_millis_ += step.count();
  // Stepping by -500 ms from 2000 leaves the wall clock at 1500 and adds zero here, since
  // monotonic time must not go back.
  monotonic_ += std::max(step, std::chrono::milliseconds{0});
}

const Clock& system_clock() {
  // Built on first use, once even when several threads call together.
  static const SystemClock clock;
  return clock;
}

std::string format_rfc3339_utc(std::int64_t unix_millis) { return format_utc(unix_millis, true); }

std::string format_rfc3339_utc_seconds(std::int64_t unix_millis) { return format_utc(unix_millis, false); }

std::uint64_t stored_unix_millis(const Clock& clock) {
  const std::int64_t millis = clock.now_unix_millis();
  // A ManualClock returns negative times as set, and a plain cast would turn them into huge
  // unsigned values.
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

std::uint64_t stored_unix_nanos(const Clock& clock) {
  // The Clock interface offers wall time in milliseconds at best, so finer digits need the real
  // clock read directly.
  if (dynamic_cast<const SystemClock*>(&clock) != nullptr) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  }
  return stored_unix_millis(clock) * 1'000'000;
}

}  // namespace velmora::core
