#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "imaging/decode_budget.hpp"

namespace velmora::imaging {
namespace {

TEST(DecodeBudget, HoldsAdmitWhatFitsAndOneAloneWhateverItsSize) {
  DecodeBudget budget(100);
  EXPECT_TRUE(budget.admits(1000));  // alone, a picture over the budget is still made
  {
    const DecodeBudget::Hold first(budget, 60);
    EXPECT_TRUE(budget.admits(40));
    EXPECT_FALSE(budget.admits(41));
    {
      const DecodeBudget::Hold second(budget, 40);
      EXPECT_FALSE(budget.admits(1));
    }
    EXPECT_TRUE(budget.admits(40));
  }
  EXPECT_TRUE(budget.admits(1000));
  {
    const DecodeBudget::Hold large(budget, 1000);
    EXPECT_FALSE(budget.admits(1));
  }
}

TEST(DecodeBudget, AWaitingHoldIsAdmittedOnceAnotherIsGivenBack) {
  DecodeBudget budget(100);
  std::optional<DecodeBudget::Hold> first;
  first.emplace(budget, 80);
  // The waiter can be admitted only once the first hold is given back: a
  // release that wakes no one leaves the join (and the test) hanging.
  std::thread waiter([&] { const DecodeBudget::Hold second(budget, 50); });
  EXPECT_FALSE(budget.admits(50));
  first.reset();
  waiter.join();
  EXPECT_TRUE(budget.admits(100));  // and the waiter's hold was given back too
}

}  // namespace
}  // namespace velmora::imaging
