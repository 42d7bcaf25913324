#pragma once
// Settles, once, whether a call handed to another thread begins or is dropped
// before it could: whichever side claims first wins. A stop that comes before
// the call began therefore keeps it from ever running, so nobody has to wait
// for (or try to cancel) a call that had not yet reached the agent runtime.
#include <atomic>

namespace velmora::harness {

class CallGate {
 public:
  // The call's thread, right before the call: false when it was dropped.
  bool begin() { return claim(kBegun); }
  // The waiting side: true when the call had not begun and now never will.
  bool drop() { return claim(kDropped); }

 private:
  enum : int { kOpen, kBegun, kDropped };
  bool claim(int to) {
    int open = kOpen;
    return state_.compare_exchange_strong(open, to);
  }
  std::atomic<int> state_{kOpen};
};

}  // namespace velmora::harness
