/*
 * Checks the clocks and the helpers that measure time with them. The manual clock keeps a wall
 * time and a monotonic time that move together on advance but part when the system time is set or
 * time runs backwards. The formatting tests pin the limits of the printable range. Deadline and
 * Pacer run on real time, with limits of an hour or of zero.
 */
#include "core/clock.hpp"
#include "core/deadline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

using std::chrono::milliseconds;

// The wall time goes 1000, 1250, -5000, -6000, while the monotonic time stays at 250 ms after the
// first step.
TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(1'000);
  const auto start = clock.now_monotonic();
  EXPECT_EQ(clock.now_unix_millis(), 1'000);

  clock.advance(milliseconds{250});
  EXPECT_EQ(clock.now_unix_millis(), 1'250);
  EXPECT_EQ(clock.now_monotonic() - start, milliseconds{250});

  // A change of system time moves the wall clock alone.
  clock.set_unix_millis(-5'000);
  EXPECT_EQ(clock.now_unix_millis(), -5'000);
  EXPECT_EQ(clock.now_monotonic() - start, milliseconds{250});

  // The monotonic clock never goes back.
  clock.advance(milliseconds{-1'000});
  EXPECT_EQ(clock.now_unix_millis(), -6'000);
  EXPECT_EQ(clock.now_monotonic() - start, milliseconds{250});
}

// Four threads adding 500 steps of 1 ms must give exactly 2000; an update lost between threads
// would leave the sum short. It also shows that both times of a default clock start at 0.
TEST(ManualClock, AdvancesFromManyThreads) {
  ManualClock clock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) clock.advance(milliseconds{1});
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clock.now_unix_millis(), 2'000);
  EXPECT_EQ(clock.now_monotonic().time_since_epoch(), milliseconds{2'000});
}

TEST(SystemClock, ReadsTheRealClock) {
  const Clock& clock = system_clock();
  // Repeated calls return the same clock object.
  EXPECT_EQ(&clock, &system_clock());
  EXPECT_GT(clock.now_unix_millis(), 1'577'836'800'000);  // after 2020-01-01
  const auto earlier = clock.now_monotonic();
  EXPECT_LE(earlier, clock.now_monotonic());
}

// Out-of-range input is clamped, not refused: negative times print as 1970 and times after 9999 as
// its last millisecond. This keeps the year at four digits and the text at a fixed length.
TEST(Rfc3339, FormatsUtcWithAndWithoutMilliseconds) {
  struct Case {
    std::int64_t unix_millis;
    std::string_view with_millis;
    std::string_view seconds_only;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00+00:00"},
      {1, "1970-01-01T00:00:00.001+00:00", "1970-01-01T00:00:00+00:00"},
      {1'797'455'622'123, "2026-12-16T21:13:42.123+00:00", "2026-12-16T21:13:42+00:00"},
      {951'827'696'789, "2000-02-29T12:34:56.789+00:00", "2000-02-29T12:34:56+00:00"},
      // Milliseconds are dropped, not rounded up into the next year.
      {946'684'799'999, "1999-12-31T23:59:59.999+00:00", "1999-12-31T23:59:59+00:00"},
      {2'147'483'648'000, "2038-01-19T03:14:08.000+00:00", "2038-01-19T03:14:08+00:00"},
      // Before 1970 reads as the epoch, as SystemClock reports it.
      {-1, "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00+00:00"},
      {-86'400'000, "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00+00:00"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00+00:00"},
      // Past the last four-digit year, the last instant it can hold.
      {253'402'300'799'999, "9999-12-31T23:59:59.999+00:00", "9999-12-31T23:59:59+00:00"},
      {std::numeric_limits<std::int64_t>::max(), "9999-12-31T23:59:59.999+00:00", "9999-12-31T23:59:59+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(c.unix_millis), c.with_millis) << c.unix_millis;
    EXPECT_EQ(format_rfc3339_utc_seconds(c.unix_millis), c.seconds_only) << c.unix_millis;
  }
}

// Limits far from the run's own duration, so no result depends on how fast
// the machine is.
TEST(Deadline, LeftIsClampedAndPollSlicesAreCapped) {
  const Deadline past(-std::chrono::hours(1));
  // A deadline made with a negative duration has already passed.
  EXPECT_TRUE(past.expired());
  EXPECT_EQ(past.left(), milliseconds::zero());
  EXPECT_EQ(past.left_exact(), MonotonicClock::duration::zero());
  // Zero makes poll return at once; a negative timeout would make it wait without end, so the
  // clamp matters here.
  EXPECT_EQ(past.left_for_poll(), 0);

  const Deadline ahead(std::chrono::hours(1));
  EXPECT_FALSE(ahead.expired());
  EXPECT_GT(ahead.left(), std::chrono::minutes(59));
  EXPECT_LE(ahead.left(), std::chrono::hours(1));
  // The cap wins over the remaining hour: a wait is cut into slices of at most 1000 ms.
  EXPECT_EQ(ahead.left_for_poll(milliseconds{1000}), 1000);
  // A deadline rebuilt from its own time point keeps that exact time.
  EXPECT_EQ(Deadline::at(ahead.when()).when(), ahead.when());
}

// due() is more than a query: a call that answers true uses up the turn, so the next one within
// the hour answers false. Forcing gets one call through but does not open the way for the call
// after it.
TEST(Pacer, LetsTheFirstThroughThenOnlyForcedOnesWithinTheInterval) {
  Pacer pacer(std::chrono::hours(1));
  EXPECT_TRUE(pacer.due());
  EXPECT_FALSE(pacer.due());
  EXPECT_TRUE(pacer.due(true));
  EXPECT_FALSE(pacer.due());

  // With an interval of zero there is nothing to wait for, so back-to-back calls are both due.
  Pacer every_time(MonotonicClock::duration::zero());
  EXPECT_TRUE(every_time.due());
  EXPECT_TRUE(every_time.due());
}

}  // namespace
}  // namespace velmora::core
