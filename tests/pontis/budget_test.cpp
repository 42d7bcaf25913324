// The shared byte budget: strict first-in-first-out, whole groups, one
// give-back per reservation.
#include <gtest/gtest.h>

#include "receiver/budget.hpp"

namespace zandel_pontis {
namespace {

// The wake may be left null, and then a grant has no one to wake. All reservations share
// allocation id 1, so the budget has to tell them apart by object.
std::shared_ptr<Reservation> reservation(std::uint64_t bytes, std::shared_ptr<GrantWake> wake = {}) {
  auto made = std::make_shared<Reservation>();
  made->allocation_id = 1;
  made->bytes = bytes;
  made->wake = wake;
  return made;
}

TEST(PontisBudget, AWaitingFrontGroupBlocksSmallerOnesBehindIt) {
  Budget budget(100);
  auto wake = std::make_shared<GrantWake>();
  auto first = reservation(60, wake), second = reservation(60), third = reservation(30);
  for (auto& one : {first, second, third}) budget.enqueue({one});
  EXPECT_TRUE(first->granted);
  EXPECT_TRUE(wake->woken);
  EXPECT_FALSE(second->granted);
  EXPECT_FALSE(third->granted);  // 40 bytes are free, but the queue is strictly in order
  // With all 100 bytes free again, 60 and 30 both fit, so this one call grants both waiting
  // groups.
  budget.retire(*first);
  EXPECT_TRUE(second->granted);
  EXPECT_TRUE(third->granted);
  EXPECT_EQ(budget.granted(), 90u);
  budget.retire(*second);
  budget.retire(*second);  // given back once
  EXPECT_EQ(budget.granted(), 30u);
}

TEST(PontisBudget, ReleasedOrDroppedWaitersLetTheQueueMoveOn) {
  Budget budget(100);
  auto holder = reservation(90), waiting = reservation(50), behind = reservation(10);
  budget.enqueue({holder});
  budget.enqueue({waiting});
  {
    // The test's only reference ends with this block, while the group still waits. Its 95 bytes
    // would not fit beside the holder's 90, so it would block the queue if it still counted.
    auto dropped = reservation(95);
    budget.enqueue({dropped});
  }
  budget.enqueue({behind});
  EXPECT_FALSE(behind->granted);
  // Next in line is the group of 10, which fills the budget exactly: 90 + 10 = 100.
  budget.retire(*waiting);  // never granted: frees nothing, but unblocks the queue
  EXPECT_EQ(budget.granted(), 100u);
  EXPECT_TRUE(behind->granted);
}

TEST(PontisBudget, AGroupIsGrantedWholeOrNotAtAll) {
  Budget budget(100);
  auto small = reservation(40), large = reservation(70);
  budget.enqueue({small, large});
  EXPECT_FALSE(small->granted);
  EXPECT_EQ(budget.granted(), 0u);
  // Together they need 110 of 100 bytes; without the large one the group needs 40 and fits.
  budget.retire(*large);
  EXPECT_TRUE(small->granted);
}

TEST(PontisBudget, AClosedWakeIsNotWokenButTheBytesStillCount) {
  Budget budget(100);
  auto wake = std::make_shared<GrantWake>();
  wake->closed = true;
  auto granted = reservation(10, wake);
  budget.enqueue({granted});
  EXPECT_TRUE(granted->granted);
  EXPECT_FALSE(wake->woken);
  EXPECT_EQ(budget.granted(), 10u);
}

}  // namespace
}  // namespace zandel_pontis
