#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "gtk_desktop/hand_over_queue.hpp"

namespace velmora::gtk_desktop {
namespace {

// Holds the queue's thread in its first piece of work until released.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::function<void()> work() {
    return [this] {
      entered.set_value();
      released.wait();
    };
  }
};

TEST(HandOverQueue, RunsWorkInOrderOnItsOwnThread) {
  std::vector<int> ran;
  std::promise<std::thread::id> ran_on;
  {
    HandOverQueue queue(8, 1024);
    for (int piece = 0; piece < 3; ++piece) ASSERT_TRUE(queue.push([&ran, piece] { ran.push_back(piece); }, 1));
    ASSERT_TRUE(queue.push([&] { ran_on.set_value(std::this_thread::get_id()); }, 1));
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// Each bound refuses on its own; the work in hand counts until it ends, and
// its room comes back after.
TEST(HandOverQueue, RefusesBeyondItsPiecesOrItsBytesAndTakesAgainOnceRun) {
  struct Case {
    std::size_t pieces;
    std::size_t bytes;
    std::vector<std::size_t> pushed;  // after the held piece of 10 bytes
    std::vector<bool> taken;
  };
  for (const Case& c : {
           // The work in hand counts by its bytes, not as a piece waiting.
           Case{2, 1000, {1, 1, 1}, {true, true, false}},
           // 10 + 60, then exactly full; then nothing but an empty message.
           Case{8, 100, {60, 30, 1, 0}, {true, true, false, true}},
           Case{8, 100, {91, 90}, {false, true}},
           // Larger than the whole room: never taken.
           Case{8, 100, {101}, {false}},
       }) {
    Gate gate;
    HandOverQueue queue(c.pieces, c.bytes);
    ASSERT_TRUE(queue.push(gate.work(), 10));
    gate.entered.get_future().wait();
    std::vector<bool> taken;
    for (std::size_t bytes : c.pushed) {
      const bool room = queue.has_room(bytes);
      taken.push_back(queue.push([] {}, bytes));
      EXPECT_EQ(room, taken.back()) << bytes;
    }
    EXPECT_EQ(taken, c.taken) << c.pieces << " pieces, " << c.bytes << " bytes";
    gate.release.set_value();
    // Once what waited has run, the whole room is there again.
    std::promise<void> done;
    while (!queue.push([&] { done.set_value(); }, c.bytes)) std::this_thread::yield();
    done.get_future().wait();
  }
}

}  // namespace
}  // namespace velmora::gtk_desktop
