#pragma once
// Runs background writes one at a time in the order their commands drew
// tickets, whatever order the worker threads reach the queue in. The queue
// keeps no list of writes: each waiting job holds its own ticket.
//
// A ticket that is dropped without running (its job was discarded, failed to
// start, or gave up) is skipped when its turn comes, so the jobs behind it
// never wait for a write that will not come. A job that leaves by an
// exception while holding the queue poisons it: every later write then
// answers "poisoned lock: another task failed inside" at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"

namespace velmora::canvas {

class TicketQueue {
 public:
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)), number_(other.number_) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      if (queue_) queue_->abandon(number_);
    }

    std::uint64_t number() const { return number_; }

   private:
    friend class TicketQueue;
    Ticket(TicketQueue& queue, std::uint64_t number) : queue_(&queue), number_(number) {}
    TicketQueue* queue_;
    std::uint64_t number_;
  };

  TicketQueue() = default;
  TicketQueue(const TicketQueue&) = delete;
  TicketQueue& operator=(const TicketQueue&) = delete;

  // The next ticket. Never blocks, not even while a write holds the queue,
  // so a command takes its place in line the moment it starts.
  Ticket draw() { return Ticket(*this, next_ticket_.fetch_add(1)); }

  // Waits until `ticket` is served, runs `write` while holding the queue and
  // then serves the next ticket, whatever `write` returned. An exception
  // from `write` poisons the queue and passes on to the caller.
  template <class T, class Write>
  core::Result<T> run_in_turn(Ticket ticket, Write&& write) {
    std::unique_lock lock(mutex_);
    if (!wait_for_turn(lock, ticket.number_)) {
      lock.unlock();  // the ticket's destructor takes the lock to give its turn up
      return core::fail(std::string(core::poisoned_lock_text));
    }
    ticket.queue_ = nullptr;  // served from here on, by the guard below
    ServeNextOnExit serve_next{*this};
    return write();
  }

  // Tickets drawn and tickets served (or skipped) so far.
  std::uint64_t drawn() const;
  std::uint64_t served() const;
  bool is_poisoned() const;

 private:
  // Serves the next ticket when the write ends, and poisons the queue when
  // it ends by an exception. Runs with the queue's lock held.
  struct ServeNextOnExit {
    explicit ServeNextOnExit(TicketQueue& queue);
    ~ServeNextOnExit();
    TicketQueue& queue;
    int exceptions_at_start;
  };

  // False when the queue is poisoned before or while waiting.
  bool wait_for_turn(std::unique_lock<std::mutex>& lock, std::uint64_t number);
  void abandon(std::uint64_t number);
  // Moves past the current ticket and every abandoned one after it.
  void advance_locked();

  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::atomic<std::uint64_t> next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
  bool poisoned_ = false;
};

}  // namespace velmora::canvas
