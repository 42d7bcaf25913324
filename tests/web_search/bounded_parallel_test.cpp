// Batches of work within a time limit per item: the answer never waits for
// a late item, and a late item's result never reaches it.
#include "web_search/bounded_parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

namespace velmora::web_search {
namespace {

using namespace std::chrono_literals;

TEST(MapWithinLimit, LateItemsAreAnsweredAtTheirDeadlineAndLeftBehind) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto finished_late = std::make_shared<std::atomic<bool>>(false);
  auto results = map_within_limit<std::string>(
      5, 2, 1s,
      [gate, finished_late](std::size_t index, const core::Deadline&) -> std::string {
        if (index == 1) {
          // Held well past its limit; an answer that waited for it would
          // come only after this, with its result.
          gate.wait_for(30s);
          finished_late->store(true);
          return "done 1";
        }
        if (index == 3) throw std::runtime_error("broken item");
        return "done " + std::to_string(index);
      },
      [](std::size_t index) { return "late " + std::to_string(index); });
  EXPECT_FALSE(finished_late->load());
  EXPECT_EQ(results, (std::vector<std::string>{"done 0", "late 1", "done 2", "late 3", "done 4"}));
  release.set_value();
}

TEST(MapWithinLimit, EveryItemHasItsOwnDeadlineFromItsStart) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> deadlines(4);
  const auto before = std::chrono::steady_clock::now();
  auto results = map_within_limit<int>(
      4, 1, 10s,
      [&](std::size_t index, const core::Deadline& deadline) {
        {
          std::lock_guard lock(mutex);
          deadlines[index] = deadline.when();
        }
        std::this_thread::sleep_for(50ms);
        return static_cast<int>(index) * 10;
      },
      [](std::size_t) { return -1; });
  EXPECT_EQ(results, (std::vector<int>{0, 10, 20, 30}));
  EXPECT_GE(deadlines[0], before + 10s);
  // One at a time: each item starts after the one before has run its 50 ms.
  for (std::size_t i = 1; i < deadlines.size(); ++i) EXPECT_GE(deadlines[i] - deadlines[i - 1], 50ms) << i;
}

}  // namespace
}  // namespace velmora::web_search
