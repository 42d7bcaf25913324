/*
 * Checks a mutex that remembers when a holder failed. Locking gives either a guard or the poison
 * error, and the guard decides on release whether an exception is leaving its scope. Trying the
 * lock has a third outcome, busy, which is a success holding no guard. The tests go through normal
 * release, the ways to poison, the ways that must not poison, contention between threads and moved
 * guards.
 */
#include "core/poisoned_mutex.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

// The tests compare the whole message, so a change of wording must be made here too.
constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";

// Asks from another thread, since asking a std::mutex its owner holds is
// undefined behaviour.
template <class Lockable>
bool held_elsewhere(Lockable& lockable) {
  // get() waits for the task, whose local attempt is destroyed before it ends, so a probe that did
  // win the lock has released it again by the time the answer is known.
  return std::async(std::launch::async, [&] {
           auto attempt = lockable.try_lock();
           // True means busy only. A poisoned lock also gives false, which is why the caller
           // checks for poison separately.
           return attempt.has_value() && !attempt->has_value();
         }).get();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return.
void append_then_throw(Poisonable<std::vector<int>>& values) {
  auto guard = values.lock();
  ASSERT_TRUE(guard.has_value());
  (*guard)->push_back(1);
  throw std::runtime_error("failed half-way");
}

TEST(Poisonable, ReleasedNormallyKeepsWorking) {
  Poisonable<std::vector<int>> values(std::vector<int>{7});
  {
    auto guard = values.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(8);
  }
  auto guard = values.lock();
  ASSERT_TRUE(guard.has_value());
  // The first star reaches the guard inside the result, the second the protected value.
  EXPECT_EQ(**guard, (std::vector<int>{7, 8}));
  EXPECT_FALSE(values.is_poisoned());
}

TEST(Poisonable, ExceptionWhileHoldingPoisonsEveryLaterLock) {
  Poisonable<std::vector<int>> values;
  EXPECT_THROW(append_then_throw(values), std::runtime_error);
  EXPECT_TRUE(values.is_poisoned());
  EXPECT_EQ(values.lock().error(), poisoned_text);
  // Asked twice to show that reporting the error does not clear it.
  EXPECT_EQ(values.lock().error(), poisoned_text);
  EXPECT_EQ(values.try_lock().error(), poisoned_text);
}

TEST(Poisonable, ExplicitPoison) {
  Poisonable<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
    // The flag is set at once, not when the guard is released.
    EXPECT_TRUE(value.is_poisoned());
    **guard = 2;  // still held and usable until the guard goes away
  }
  EXPECT_EQ(value.lock().error(), poisoned_text);
}

TEST(Poisonable, ExceptionsThatDoNotEscapeTheHolderDoNotPoison) {
  Poisonable<int> value(0);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    // The exception is caught while the guard is still alive, so no unwinding passes through the
    // guard.
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
      **guard = 1;
    }
  }
  EXPECT_FALSE(value.is_poisoned());

  // Locked and released inside a destructor run by unwinding: the exception
  // was in flight before the lock was taken, so the holder did not fail.
  struct LocksWhileUnwinding {
    Poisonable<int>& value;
    ~LocksWhileUnwinding() {
      if (auto guard = value.lock()) **guard = 2;
    }
  };
  try {
    LocksWhileUnwinding locker{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 2);
}

TEST(Poisonable, TryLockReportsBusyWithoutWaiting) {
  Poisonable<int> value(0);
  std::latch holding(1);
  std::latch may_release(1);
  std::thread holder([&] {
    auto guard = value.lock();
    holding.count_down();
    may_release.wait();
  });
  // Without this wait the try below could run before the other thread has the lock and would find
  // it free.
  holding.wait();
  auto busy = value.try_lock();
  ASSERT_TRUE(busy.has_value());
  EXPECT_FALSE(busy->has_value());
  // The holder keeps the lock until this point, so the busy result above does not depend on
  // timing.
  may_release.count_down();
  holder.join();

  auto free = value.try_lock();
  ASSERT_TRUE(free.has_value());
  ASSERT_TRUE(free->has_value());
  ***free = 3;
  EXPECT_FALSE(value.is_poisoned());
}

TEST(Poisonable, MovedGuardsHoldExactlyOneLock) {
  Poisonable<int> first(1);
  Poisonable<int> second(2);
  // The guard is moved out of a temporary result that dies at the end of this statement; the
  // emptied guard left there must not unlock.
  auto first_guard = std::move(*first.lock());
  auto second_guard = std::move(*second.lock());
  EXPECT_TRUE(held_elsewhere(first));

  // Taking over another guard releases the lock held before.
  first_guard = std::move(second_guard);
  // The first lock is free although its guard variable lives on, now holding the second lock.
  EXPECT_FALSE(held_elsewhere(first));
  EXPECT_TRUE(held_elsewhere(second));
  EXPECT_EQ(*first_guard, 2);

  auto moved_again = std::move(first_guard);
  EXPECT_TRUE(held_elsewhere(second));
  { auto released = std::move(moved_again); }
  // The inner scope destroyed the last owner. The two emptied guards are still in scope and no
  // longer count as holders.
  EXPECT_FALSE(held_elsewhere(second));
  EXPECT_FALSE(first.is_poisoned());
  EXPECT_FALSE(second.is_poisoned());
}

TEST(Poisonable, GuardsExcludeEachOther) {
  Poisonable<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The temporary guard lives until the end of the full statement, so the whole increment runs
      // under the lock. Four threads adding 2000 each must give 8000; a lost update would give
      // less.
      for (int i = 0; i < 2000; ++i) ++**counter.lock();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), 8000);
}

TEST(PoisonableMutex, PoisonedByExceptionWithoutAValue) {
  PoisonableMutex mutex;
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(mutex.lock().error(), poisoned_text);
}

}  // namespace
}  // namespace velmora::core
