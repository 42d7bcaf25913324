/*
 * Makes a decode wait until its bytes fit beside those already held, and gives them back when its
 * Hold is destroyed.
 */
#include "imaging/decode_budget.hpp"

namespace velmora::imaging {

DecodeBudget::Hold::Hold(DecodeBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
  std::unique_lock lock(budget_.mutex_);
  // The test and the addition below share one lock, so two waiters cannot both claim the same
  // room.
  budget_.released_.wait(lock, [&] { return budget_.admits_locked(bytes_); });
  budget_.held_ += bytes_;
}

DecodeBudget::Hold::~Hold() {
  {
    std::lock_guard lock(budget_.mutex_);
    budget_.held_ -= bytes_;
  }
  // Waiters of several sizes: each looks again.
  budget_.released_.notify_all();
}

bool DecodeBudget::admits(std::uint64_t bytes) const {
  std::lock_guard lock(mutex_);
  return admits_locked(bytes);
}

DecodeBudget& thumbnail_decode_budget() {
  static DecodeBudget budget(std::uint64_t{48} * 1000 * 1000);
  return budget;
}

}  // namespace velmora::imaging
