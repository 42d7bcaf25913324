#pragma once
// Time as a dependency: code that reads the time takes a Clock, so tests can
// drive it with a ManualClock instead of waiting on the real one.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace velmora::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in milliseconds since 1970-01-01T00:00:00Z; may jump.
  virtual std::int64_t now_unix_millis() const = 0;
  // For measuring intervals; never goes back.
  virtual std::chrono::steady_clock::time_point now_monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  // A system clock set before 1970 reads as 0, so stored times stay ordered
  // and never negative.
  std::int64_t now_unix_millis() const override;
  std::chrono::steady_clock::time_point now_monotonic() const override;
};

// A clock that moves only when told to. Safe to read and move from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_millis = 0);

  std::int64_t now_unix_millis() const override;
  std::chrono::steady_clock::time_point now_monotonic() const override;

  // Sets the wall clock only, as a user changing the system time would.
  void set_unix_millis(std::int64_t unix_millis);
  // Moves both clocks forward; a negative step moves the wall clock back
  // and leaves the monotonic clock where it is.
  void advance(std::chrono::milliseconds step);

 private:
  mutable std::mutex mutex_;
  std::int64_t unix_millis_;
  std::chrono::steady_clock::time_point monotonic_{};
};

// One SystemClock shared by the whole process.
const Clock& system_clock();

// "2026-12-16T21:13:42.123+00:00". Times before 1970 are written as the
// epoch, matching what SystemClock reports; times past year 9999 as
// 9999-12-31T23:59:59.999, the last an RFC 3339 four-digit year can hold.
std::string format_rfc3339_utc(std::int64_t unix_millis);
// "2026-12-16T21:13:42+00:00", the milliseconds dropped (not rounded); the
// same range limits apply.
std::string format_rfc3339_utc_seconds(std::int64_t unix_millis);

// Stored times: milliseconds since 1970 on `clock`, 0 for a clock set before.
std::uint64_t stored_unix_millis(const Clock& clock);
// Nanoseconds for file names that sort by time. The system clock gives its
// full precision; any other clock its milliseconds times 1,000,000.
std::uint64_t stored_unix_nanos(const Clock& clock);

}  // namespace velmora::core
