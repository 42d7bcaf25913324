#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/event_loop.hpp"
#include "shell/runtime.hpp"
#include "shell/strand.hpp"
#include "shell/task_pool.hpp"
#include "support/shell_fixture.hpp"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;
using test::RunningLoop;

TEST(EventLoop, RunsPostedTasksInOrderOnTheLoopThread) {
  RunningLoop running;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(running.loop.post([&, i] {
      seen.push_back(i);
      threads.push_back(std::this_thread::get_id());
    }));
  }
  ASSERT_TRUE(running.sync());
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  for (const auto& id : threads) EXPECT_EQ(id, running.thread_id);
}

TEST(EventLoop, RunOnLoopAndWaitForwardsFromOtherThreadsAndRunsInlineOnTheLoop) {
  RunningLoop running;
  EXPECT_FALSE(running.loop.is_loop_thread());
  const auto where = running.loop.run_on_loop_and_wait([&] { return std::this_thread::get_id(); });
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, running.thread_id);

  // From the loop itself the call must run at once: queuing it behind the
  // task that waits for it would never finish.
  const auto nested = running.loop.run_on_loop_and_wait([&] {
    const bool on_loop = running.loop.is_loop_thread();
    auto inner = running.loop.run_on_loop_and_wait([] { return 42; });
    return on_loop && inner && *inner == 42;
  });
  ASSERT_TRUE(nested);
  EXPECT_TRUE(*nested);
}

TEST(EventLoop, WaitersGetAnErrorInsteadOfHangingWhenTheLoopStops) {
  EventLoop loop(core::system_clock());
  auto waiter = std::async(std::launch::async, [&] {
    return loop.run_on_loop_and_wait([] { return 1; });
  });
  // The loop never runs; stopping it must release the waiter either way
  // (whether its task was queued before the stop or refused after it).
  loop.stop();
  const auto outcome = waiter.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the event loop is not running");
  EXPECT_FALSE(loop.post([] {}));
}

TEST(EventLoop, ALimitedWaitAnswersTimesOutOrReportsTheStoppedLoop) {
  RunningLoop running;
  const auto answered = running.loop.run_on_loop_and_wait_for([] { return 7; }, 60s);
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ(**answered, 7);

  // The loop is held busy: the wait ends with nothing, and the task, holding
  // its own copy of what it needs, still runs afterwards.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(running.loop.post([released] { released.wait(); }));
  auto later = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(running.loop.run_on_loop_and_wait_for([later] { *later = true; }, 10ms));
  release.set_value();
  ASSERT_TRUE(running.sync());
  EXPECT_TRUE(*later);

  // From another thread than the one that made it (which counts as the loop's
  // until it runs).
  EventLoop stopped(core::system_clock());
  stopped.stop();
  const auto refused =
      std::async(std::launch::async, [&] { return stopped.run_on_loop_and_wait_for([] { return 1; }, 60s); }).get();
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "the event loop is not running");
}

TEST(EventLoop, StopFromATaskEndsTheLoopAndDropsLaterTasks) {
  EventLoop loop(core::system_clock());
  std::vector<int> seen;
  loop.post([&] { seen.push_back(1); });
  loop.post([&] { loop.stop(); });
  loop.post([&] { seen.push_back(3); });
  loop.run();  // on this thread; returns after the stopping task
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_TRUE(loop.stopped());
}

// Runs `body` through run_here_or_post until a try finds the loop idle and
// runs it on the calling thread: after a sync the loop thread may still be
// ending its turn, and a try queued then runs on the loop as a no-op.
bool run_here_once_idle(EventLoop& loop, const std::function<void()>& body) {
  const auto caller = std::this_thread::get_id();
  for (int attempt = 0; attempt < 100000; ++attempt) {
    bool here = false;
    if (!loop.run_here_or_post([&] {
          if (std::this_thread::get_id() != caller) return;
          here = true;
          body();
        })) {
      return false;
    }
    if (here) return true;
    if (!loop.run_on_loop_and_wait([] {})) return false;  // the queued try is over
    std::this_thread::yield();
  }
  return false;
}

// An idle loop lends its role to the calling thread for one task; the task
// runs there as loop work, and what it posts runs after it, in order and as
// loop work (the first few on the calling thread, the rest on the loop's).
TEST(EventLoop, AnIdleLoopRunsWorkOnTheCallingThreadOneAtATime) {
  RunningLoop running;
  ASSERT_TRUE(running.sync());
  std::atomic<bool> borrowed_task_done = false;
  struct Seen {
    int index;
    bool after_borrowed_task;
    bool as_loop_work;
  };
  std::vector<Seen> posted_seen;
  bool ran_as_loop = false;
  bool inner_wait_inline = false;
  const auto task = [&] {
    ran_as_loop = running.loop.is_loop_thread();
    inner_wait_inline = running.loop.run_on_loop_and_wait([] { return std::this_thread::get_id(); }).value() ==
                        std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      running.loop.post([&, i] { posted_seen.push_back({i, borrowed_task_done.load(), running.loop.is_loop_thread()}); });
    }
    // Gives a loop thread that ignored the lent role time to run the posted tasks.
    std::this_thread::sleep_for(20ms);
    borrowed_task_done = true;
  };
  ASSERT_TRUE(run_here_once_idle(running.loop, task));
  EXPECT_FALSE(running.loop.is_loop_thread());
  EXPECT_TRUE(ran_as_loop);
  EXPECT_TRUE(inner_wait_inline);
  ASSERT_TRUE(running.sync());
  ASSERT_EQ(posted_seen.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const Seen& seen = posted_seen[static_cast<std::size_t>(i)];
    EXPECT_EQ(seen.index, i);
    EXPECT_TRUE(seen.after_borrowed_task) << i;
    EXPECT_TRUE(seen.as_loop_work) << i;
  }
}

// runs_loop_work() holds for loop work wherever it runs (start-up work,
// tasks and timers on the loop's thread, a task run under a lent role and
// the tasks run after it there) and for nothing else: not for the thread
// that lent the role once the task is over, nor for a pool's worker.
TEST(EventLoop, LoopWorkIsKnownAsSuchOnTheThreadRunningIt) {
  EventLoop loop(core::system_clock());
  std::promise<bool> at_start;
  std::thread loop_thread([&] { loop.run([&] { at_start.set_value(runs_loop_work()); }); });
  EXPECT_TRUE(at_start.get_future().get());
  EXPECT_FALSE(runs_loop_work());
  EXPECT_TRUE(loop.run_on_loop_and_wait([] { return runs_loop_work(); }).value());
  std::promise<bool> in_timer;
  loop.after(0ms, [&] { in_timer.set_value(runs_loop_work()); });
  EXPECT_TRUE(in_timer.get_future().get());

  bool in_lent_task = false;
  std::promise<bool> posted_meanwhile;
  const auto task = [&] {
    in_lent_task = runs_loop_work();
    loop.post([&] { posted_meanwhile.set_value(runs_loop_work()); });
  };
  ASSERT_TRUE(run_here_once_idle(loop, task));
  EXPECT_TRUE(in_lent_task);
  EXPECT_TRUE(posted_meanwhile.get_future().get());
  EXPECT_FALSE(runs_loop_work());

  TaskPool pool(1);
  std::promise<bool> on_worker;
  pool.spawn([&] { on_worker.set_value(runs_loop_work()); });
  EXPECT_FALSE(on_worker.get_future().get());
  pool.shutdown();
  loop.stop();
  loop_thread.join();
}

// A busy loop (work in hand), the loop's own thread and a loop that is not
// running yet lend nothing: the task is queued and runs on the loop's own
// thread, after the work before it. A stopped loop drops it.
TEST(EventLoop, ABusyLoopQueuesWhatItCannotLendAndAStoppedOneDropsIt) {
  RunningLoop running;
  std::latch release(1);
  std::promise<void> started;
  running.loop.post([&] {
    started.set_value();
    release.wait();
  });
  started.get_future().wait();
  std::vector<std::thread::id> ran_on;  // touched on the loop only
  const auto record = [&] { ran_on.push_back(std::this_thread::get_id()); };
  EXPECT_TRUE(running.loop.run_here_or_post(record));  // work in hand
  release.count_down();
  ASSERT_TRUE(running.loop.run_on_loop_and_wait([&] {
    EXPECT_TRUE(running.loop.run_here_or_post(record));
    EXPECT_EQ(ran_on.size(), 1u);  // queued behind this task, not run inside it
  }));
  ASSERT_TRUE(running.sync());
  EXPECT_EQ(ran_on, (std::vector<std::thread::id>{running.thread_id, running.thread_id}));

  EventLoop not_yet(core::system_clock());
  std::thread::id ran_later;
  EXPECT_TRUE(not_yet.run_here_or_post([&] {
    ran_later = std::this_thread::get_id();
    not_yet.stop();
  }));
  EXPECT_EQ(ran_later, std::thread::id());
  std::thread later([&] { not_yet.run(); });
  const auto later_id = later.get_id();
  later.join();
  EXPECT_EQ(ran_later, later_id);

  bool dropped_ran = false;
  EXPECT_FALSE(not_yet.run_here_or_post([&] { dropped_ran = true; }));
  EXPECT_FALSE(dropped_ran);
}

// A call that finds the role lent to another thread is queued in the same
// step and run by that thread, in order, before it gives the role back: the
// loop's own thread, asleep meanwhile, is not needed for it.
TEST(EventLoop, WorkQueuedWhileTheRoleIsLentRunsOnTheHolder) {
  RunningLoop running;
  ASSERT_TRUE(running.sync());
  std::latch holding(1);
  std::latch queued(1);
  std::thread::id holder;
  std::vector<std::pair<int, std::thread::id>> seen;  // loop work only
  std::thread lender([&] {
    EXPECT_TRUE(run_here_once_idle(running.loop, [&] {
      holder = std::this_thread::get_id();
      holding.count_down();
      queued.wait();
    }));
  });
  std::thread caller([&] {
    holding.wait();
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(running.loop.run_here_or_post([&, i] { seen.emplace_back(i, std::this_thread::get_id()); }));
    }
    queued.count_down();
  });
  caller.join();
  lender.join();
  ASSERT_TRUE(running.sync());
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)].first, i);
    EXPECT_EQ(seen[static_cast<std::size_t>(i)].second, holder) << i;
  }
}

// Many callers at once, each finding the role idle, held or with a queue
// the loop thread has not reached: every task runs once, as loop work, one
// at a time, and each caller's tasks in the order it gave them.
TEST(EventLoop, CallersRacingForTheRoleKeepEachOnesOrderAndOneAtATime) {
  RunningLoop running;
  constexpr int callers = 4;
  constexpr int each = 2000;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::atomic<bool> outside_the_role = false;
  std::vector<std::vector<int>> seen(callers);  // loop work only
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < each; ++i) {
        running.loop.run_here_or_post([&, c, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (!running.loop.is_loop_thread() || !runs_loop_work()) outside_the_role = true;
          seen[static_cast<std::size_t>(c)].push_back(i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(running.sync());
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(outside_the_role.load());
  for (int c = 0; c < callers; ++c) {
    const auto& got = seen[static_cast<std::size_t>(c)];
    ASSERT_EQ(got.size(), static_cast<std::size_t>(each)) << c;
    for (int i = 0; i < each; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << c;
  }
}

// Stopping the loop while another thread holds its role: run() returns only
// once that work is done.
TEST(EventLoop, RunEndsOnlyAfterWorkRunElsewhereEnds) {
  auto running = std::make_unique<RunningLoop>();
  ASSERT_TRUE(running->sync());
  std::atomic<bool> work_done = false;
  std::promise<void> holding;
  std::latch release(1);
  std::thread borrower([&] {
    const auto task = [&] {
      holding.set_value();
      release.wait();
      work_done = true;
    };
    EXPECT_TRUE(run_here_once_idle(running->loop, task));
  });
  holding.get_future().wait();
  running->loop.stop();
  std::thread ender([&] {
    running.reset();  // joins the loop thread
    EXPECT_TRUE(work_done.load());
  });
  std::this_thread::sleep_for(20ms);
  release.count_down();
  ender.join();
  borrower.join();
}

TEST(EventLoop, TimersFireExactlyWhenTheManualClockReachesThemInDeadlineOrder) {
  core::ManualClock clock;
  RunningLoop running(clock);
  std::mutex mutex;
  std::vector<std::string> fired;
  const auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      fired.push_back(name);
    };
  };
  const auto fired_now = [&] {
    std::lock_guard lock(mutex);
    return fired;
  };
  running.loop.after(30ms, record("a30"));
  const TimerId b = running.loop.after(10ms, record("b10"));
  const TimerId c = running.loop.after(20ms, record("c20"));
  running.loop.after(10ms, record("d10"));  // same deadline as b, set later: fires after it
  EXPECT_TRUE(running.loop.cancel(c));
  EXPECT_FALSE(running.loop.cancel(c));

  clock.advance(9ms);
  ASSERT_TRUE(running.sync());
  EXPECT_TRUE(fired_now().empty());

  clock.advance(1ms);
  ASSERT_TRUE(running.sync());
  EXPECT_EQ(fired_now(), (std::vector<std::string>{"b10", "d10"}));
  EXPECT_FALSE(running.loop.cancel(b));  // already fired

  clock.advance(100ms);
  ASSERT_TRUE(running.sync());
  EXPECT_EQ(fired_now(), (std::vector<std::string>{"b10", "d10", "a30"}));
}

TEST(EventLoop, ATimerCanCancelALaterTimerDueInTheSameTurn) {
  core::ManualClock clock;
  RunningLoop running(clock);
  std::vector<std::string> fired;  // touched on the loop only
  TimerId second = 0;
  running.loop.after(5ms, [&] {
    fired.push_back("first");
    running.loop.cancel(second);
  });
  second = running.loop.after(6ms, [&] { fired.push_back("second"); });
  clock.advance(10ms);
  ASSERT_TRUE(running.sync());
  const auto result = running.loop.run_on_loop_and_wait([&] { return fired; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::vector<std::string>{"first"});
}

TEST(TaskPool, RunsEveryTaskOffTheCallingThread) {
  TaskPool pool(3);
  EXPECT_EQ(pool.worker_count(), 3u);
  constexpr int count = 64;
  std::latch done(count);
  std::atomic<int> on_caller = 0;
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      if (std::this_thread::get_id() == caller) ++on_caller;
      done.count_down();
    }));
  }
  done.wait();
  EXPECT_EQ(on_caller.load(), 0);
}

TEST(TaskPool, RunsAsManyTasksAtOnceAsItHasWorkers) {
  // Workers start on demand; every task must still get one of its own while
  // the pool is not full. Each waits for all the others: this finishes only
  // if all four run at the same time.
  constexpr std::size_t workers = 4;
  TaskPool pool(workers);
  for (int round = 0; round < 2; ++round) {  // the second round finds them idle
    std::latch all_running(workers);
    std::latch done(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      ASSERT_TRUE(pool.spawn([&] {
        all_running.arrive_and_wait();
        done.count_down();
      }));
    }
    done.wait();
  }
}

TEST(TaskPool, ShutdownFinishesQueuedTasksThenRefusesNewOnes) {
  TaskPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran = 0;
  pool.spawn([open] { open.wait(); });  // holds the only worker
  for (int i = 0; i < 10; ++i) pool.spawn([&] { ++ran; });
  auto stopping = std::async(std::launch::async, [&] { pool.shutdown(); });
  gate.set_value();
  stopping.get();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_FALSE(pool.spawn([] {}));
}

TEST(BlockingPool, GrowsAThreadPerBlockedJob) {
  constexpr std::size_t jobs = 8;
  BlockingPool pool(jobs, 10s);
  // Every job waits for all the others: this finishes only if all eight
  // run at the same time, each on a thread of its own.
  std::latch all_running(jobs);
  std::vector<std::future<std::thread::id>> results;
  for (std::size_t i = 0; i < jobs; ++i) {
    results.push_back(pool.spawn_blocking([&] {
      all_running.arrive_and_wait();
      return std::this_thread::get_id();
    }));
  }
  std::vector<std::thread::id> threads;
  for (auto& result : results) threads.push_back(result.get());
  std::ranges::sort(threads);
  EXPECT_EQ(std::ranges::unique(threads).begin(), threads.end());
  EXPECT_EQ(pool.thread_count(), jobs);
}

TEST(BlockingPool, NeverRunsMoreThreadsThanItsCap) {
  BlockingPool pool(3, 10s);
  std::latch three_started(3);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> active = 0;
  std::atomic<int> most = 0;
  std::vector<std::future<void>> results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(pool.spawn_blocking([&, open] {
      const int now = ++active;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      three_started.count_down();
      open.wait();
      --active;
    }));
  }
  three_started.wait();
  EXPECT_EQ(pool.thread_count(), 3u);
  gate.set_value();
  for (auto& result : results) result.get();
  EXPECT_EQ(most.load(), 3);
}

TEST(BlockingPool, RetiredThreadsAreReplacedAndJobsAfterShutdownStillRun) {
  // An idle time-out of zero retires a thread as soon as it finds no work.
  BlockingPool pool(2, 0ms);
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(pool.spawn_blocking([round] { return round * 2; }).get(), round * 2);
  }
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(pool.spawn_blocking([] { return std::this_thread::get_id(); }).get(), caller);
  // Work that must not run on the caller is dropped instead.
  bool ran = false;
  EXPECT_FALSE(pool.try_spawn_blocking([&ran] { ran = true; }).has_value());
  EXPECT_FALSE(ran);
}

TEST(BlockingPool, TrySpawnRunsOnAPoolThreadAndCarriesItsFailure) {
  BlockingPool pool(1, 10s);
  auto job = pool.try_spawn_blocking([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(job.has_value());
  EXPECT_NE(job->get(), std::this_thread::get_id());
  auto failing = pool.try_spawn_blocking([]() -> int { throw std::runtime_error("dialog failed"); });
  ASSERT_TRUE(failing.has_value());
  EXPECT_THROW(failing->get(), std::runtime_error);
}

// The address space this process has mapped now.
rlim_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// When the system gives no thread (here: no address space for its stack),
// a pool with no thread running answers the job with a failure instead of
// queueing it for a thread that never comes, a strand on it starts over on
// its next post, and both work again once threads can be had. Run in a
// child process, whose address-space limit touches nothing else.
TEST(BlockingPool, AThreadTheSystemDoesNotGiveIsAFailureNotAJobLeftQueued) {
  // A fresh process: one forked from this one would reuse the stacks its
  // earlier tests' threads left behind, which need no new address space.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BlockingPool pool(2, 10s);
        Strand strand(pool);
        rlimit was{};
        ::getrlimit(RLIMIT_AS, &was);
        rlimit tight = was;
        // Room for small allocations, none for a thread's stack.
        tight.rlim_cur = mapped_bytes() + (2 << 20);
        if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(10);
        bool pool_failed = false;
        bool strand_failed = false;
        try {
          (void)pool.spawn_blocking([] { return 1; });
        } catch (const std::system_error&) {
          pool_failed = true;
        }
        try {
          strand.post([] {});
        } catch (const std::system_error&) {
          strand_failed = true;
        }
        ::setrlimit(RLIMIT_AS, &was);
        if (!pool_failed) std::_Exit(2);
        if (!strand_failed) std::_Exit(3);
        if (pool.thread_count() != 0) std::_Exit(4);
        if (pool.spawn_blocking([] { return 7; }).get() != 7) std::_Exit(5);
        std::promise<int> ran;
        if (!strand.post([&ran] { ran.set_value(9); })) std::_Exit(6);
        if (ran.get_future().get() != 9) std::_Exit(7);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, ShutdownStopsTheLoopAndJoinsThePools) {
  Runtime runtime(nullptr, RuntimeOptions{2, 2, 10s});
  std::atomic<int> finished = 0;
  std::latch started(2);
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      started.count_down();
      // A task that hands blocking work over and waits for it.
      finished += runtime.spawn_blocking([] { return 1; }).get();
    });
  }
  started.wait();
  runtime.shutdown();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(runtime.post([] {}));
  EXPECT_FALSE(runtime.spawn([] {}));
}

}  // namespace
}  // namespace velmora::shell
