#pragma once
// The memory of pictures being decoded at once for thumbnails. A thumbnail
// decodes its source whole before reducing it (its pixels must be those of
// the whole picture reduced; JPEG and WebP only shrunk on load to no less
// than twice the thumbnail), so eight made together would hold eight
// decoded pictures. Each holds the bytes its decoder holds (width x height
// x channels of what is decoded) while it decodes and waits while the
// others' holds leave too little; one alone is always admitted, however
// large, so a picture over the budget is still made, only by itself.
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

// The budget thumbnails share: 48 MB of decoded pixels, so that the usual
// photographs keep every background thread working (four 12-megapixel RGB
// pictures shrunk on load to 3 megapixels, or 2000x1500 ones unshrunk)
// while a burst of callers stays within +100 MB; larger decodes (6
// megapixels and up kept whole for the large buckets) go two or one at a
// time.
DecodeBudget& thumbnail_decode_budget();

}  // namespace velmora::imaging
