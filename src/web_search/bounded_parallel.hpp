#pragma once
// Runs work items with at most `width` running at once and gives their
// results in item order, whatever the order in which they finish: the shape
// of every batch of page reads.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace velmora::web_search
