#pragma once
// The shared byte budget: caps the surface bytes that producers hold at one
// time across every receiver made with it. Requests wait in one strict FIFO
// of groups; a group is granted whole or waits whole, and a large front group
// blocks every later one until enough bytes come back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "wire/packet.hpp"

namespace zandel_pontis {

// A connection's outbound signal: woken by grants and by packets queued for
// the producer; its sender thread waits on it.
struct GrantWake {
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<Packet> packets;  // at most 256
  bool woken = false;
  bool closed = false;
  bool writing = false;  // the sender thread is sending what it took
};

// Woken whenever a held frame leaves a ledger, the receiver stops or its
// events fail; the end of a connection waits on it before "drained".
struct DrainSignal {
  std::mutex mutex;
  std::condition_variable condition;
  void notify() {
    std::lock_guard lock(mutex);
    condition.notify_all();
  }
};

struct Reservation {
  std::uint64_t allocation_id = 0;
  std::uint64_t bytes = 0;
  std::atomic<bool> granted{false};
  bool announced = false;  // under the ledger's mutex
  bool released = false;   // under the budget's mutex
  std::weak_ptr<GrantWake> wake;
};

using ReservationGroup = std::vector<std::weak_ptr<Reservation>>;

class Budget {
 public:
  explicit Budget(std::uint64_t total) : total_(total) {}
  std::uint64_t total() const { return total_; }
  std::uint64_t granted() const;

  void enqueue(ReservationGroup group);
  // Gives a reservation's bytes back (once) and lets the queue move on.
  void retire(Reservation& reservation);

 private:
  void advance();  // mutex_ held

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::uint64_t granted_ = 0;
  std::deque<ReservationGroup> queue_;
};

}  // namespace zandel_pontis
