#pragma once
// The memory of full-size pictures being decoded at once for thumbnails. A
// thumbnail decodes its source whole before reducing it (its pixels must be
// those of the whole picture reduced), so eight made together would hold
// eight full-size pictures. Each holds its estimate of the budget while it
// decodes and waits while the others' holds leave too little; one alone is
// always admitted, however large, so a picture over the budget is still
// made, only by itself.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora::imaging {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t bytes) : bytes_(bytes) {}

  // Holds `bytes` of the budget for its life, once admitted.
  class Hold {
   public:
    Hold(DecodeBudget& budget, std::uint64_t bytes);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DecodeBudget& budget_;
    std::uint64_t bytes_;
  };

  // Whether a hold of `bytes` would be admitted now.
  bool admits(std::uint64_t bytes) const;

 private:
  bool admits_locked(std::uint64_t bytes) const { return held_ == 0 || held_ + bytes <= bytes_; }

  const std::uint64_t bytes_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t held_ = 0;
};

// The budget thumbnails share: two 6-megapixel pictures (as RGBA).
DecodeBudget& thumbnail_decode_budget();

}  // namespace velmora::imaging
