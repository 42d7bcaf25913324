#pragma once
// Where each small call's time goes, hop by hop (BM_SmallCallHops only; null
// in every other run, so the comparisons do not pay for it). A client has
// one call in flight at a time, so each client owns one slot, written by the
// server's threads during its call and read back by the client once the
// answer arrived; the socket's system calls order those accesses.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace velmora::bench {

struct HopSlot {
  std::atomic<std::int64_t> read{0};      // the request read whole, on the io side
  std::atomic<std::int64_t> run{0};       // its loop work begins
  std::atomic<std::int64_t> answered{0};  // the loop work hands its answer over
  std::atomic<std::int64_t> woken{0};     // the floor writes the answer (worker or loop)
  std::atomic<bool> on_io_thread{false};  // ran on the io thread (the loop was idle)
  std::atomic<pid_t> reader{0};           // the thread that read the request
  std::atomic<pid_t> runner{0};           // the thread that ran its loop work
};

struct HopTrace {
  std::vector<HopSlot> slots;
  explicit HopTrace(int clients) : slots(static_cast<std::size_t>(clients)) {}
};

inline HopTrace* hop_trace = nullptr;

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmora::bench
