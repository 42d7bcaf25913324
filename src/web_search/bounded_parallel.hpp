#pragma once
// Running work items with at most `width` running at once and giving their
// results in item order, whatever the order in which they finish: the shape
// of every batch of page reads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/deadline.hpp"

namespace velmora::web_search {

template <class T, class F>
std::vector<T> map_at_most(std::size_t count, std::size_t width, F work) {
  std::vector<T> results(count);
  std::size_t next = 0;
  std::mutex mutex;
  auto worker = [&] {
    while (true) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (next >= count) return;
        index = next++;
      }
      results[index] = work(index);
    }
  };
  std::vector<std::jthread> workers;
  for (std::size_t i = 0; i < std::min(width, count); ++i) workers.emplace_back(worker);
  workers.clear();  // joins
  return results;
}

// The same with a time limit per item that the answer never waits past.
// Each item runs on a thread of its own as `work(index, deadline)`, its
// core::Deadline `limit` after it starts. An item still running at its deadline
// is answered with `late(index)` and gives its place to the next item; its
// thread runs on alone and its result is dropped. So `work` must own what
// it reads (it is kept, with the results, by every thread that uses it),
// and should itself end soon after its deadline. An item whose thread
// cannot start, or whose work throws, is answered with `late` at once.
template <class T, class Work, class Late>
std::vector<T> map_within_limit(std::size_t count, std::size_t width, std::chrono::milliseconds limit, Work work,
                                Late late) {
  struct Shared {
    explicit Shared(Work w, std::size_t n) : work(std::move(w)), results(n), finished(n, false) {}
    Work work;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<T>> results;  // guarded by mutex
    std::vector<bool> finished;             // guarded by mutex
  };
  auto shared = std::make_shared<Shared>(std::move(work), count);
  std::vector<std::optional<T>> answers(count);
  std::vector<std::optional<core::Deadline>> deadlines(count);  // set while an item runs
  std::size_t next = 0, running = 0, answered = 0;

  std::unique_lock lock(shared->mutex);
  auto settle = [&](std::size_t index, std::optional<T> answer) {
    answers[index] = answer ? std::move(answer) : std::optional<T>(late(index));
    deadlines[index].reset();
    --running;
    ++answered;
  };
  while (answered < count) {
    while (running < width && next < count) {
      const std::size_t index = next++;
      const core::Deadline deadline(limit);
      deadlines[index] = deadline;
      ++running;
      try {
        std::thread([shared, index, deadline] {
          std::optional<T> result;
          try {
            result.emplace(shared->work(index, deadline));
          } catch (...) {
          }
          std::lock_guard guard(shared->mutex);
          shared->results[index] = std::move(result);
          shared->finished[index] = true;
          shared->changed.notify_all();
        }).detach();
      } catch (...) {
        settle(index, std::nullopt);
      }
    }
    bool progressed = false;
    std::optional<core::MonotonicClock::time_point> earliest;
    for (std::size_t i = 0; i < count; ++i) {
      if (!deadlines[i]) continue;
      if (shared->finished[i] || deadlines[i]->expired()) {
        settle(i, shared->finished[i] ? std::move(shared->results[i]) : std::optional<T>{});
        progressed = true;
      } else if (!earliest || deadlines[i]->when() < *earliest) {
        earliest = deadlines[i]->when();
      }
    }
    if (!progressed && earliest) shared->changed.wait_until(lock, *earliest);
  }
  std::vector<T> results;
  results.reserve(count);
  for (auto& answer : answers) results.push_back(std::move(*answer));
  return results;
}

}  // namespace velmora::web_search
