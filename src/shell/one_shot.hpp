#pragma once
// A one-shot channel: one sender hands over at most one value to one
// receiver. Dropping the sender without sending closes the channel, so a
// waiting receiver learns that no answer will come. The receiver's wait is
// bounded by a timer of the runtime (its clock, so tests move it).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/runtime.hpp"
#include "shell/thread_rule.hpp"

namespace velmora::shell {

enum class OneShotEnd { value, closed, timed_out };

template <class T>
struct OneShotReceived {
  OneShotEnd end = OneShotEnd::closed;
  std::optional<T> value;  // set when end == value
};

template <class T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool closed = false;
    bool timed_out = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // False when the receiver has stopped waiting (the value is dropped) or
    // a value went already.
    bool send(T value) {
      if (!shared_) return false;
      bool taken = false;
      {
        std::lock_guard lock(shared_->mutex);
        taken = !shared_->receiver_gone && !shared_->timed_out && !shared_->value && !shared_->closed;
        if (taken) shared_->value = std::move(value);
      }
      shared_->changed.notify_all();
      shared_.reset();
      return taken;
    }

    // True once the receiver has stopped waiting: a value sent now would be
    // dropped, so whoever holds the sender may let it go.
    bool abandoned() const {
      if (!shared_) return true;
      std::lock_guard lock(shared_->mutex);
      return shared_->receiver_gone || shared_->timed_out || shared_->closed;
    }

   private:
    void close() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
    }

    // Bounds the wait by `limit` on the runtime's clock, counted from now
    // (so the count may start before the value is asked for). A loop that
    // stops drops the timer, which closes the channel: no wait outlives it.
    void start_timer(Runtime& runtime, std::chrono::steady_clock::duration limit) {
      auto alarm = std::make_shared<Alarm>(shared_);
      runtime_ = &runtime;
      timer_ = runtime.after(limit, [alarm] { alarm->ring(); });
    }

    // Waits for the value, the close, or the timer. Must not run on the
    // event loop (its timer ends the wait).
    OneShotReceived<T> wait() {
      check_thread_may_wait("an answer from another thread");
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait(lock, [&] { return shared_->value || shared_->closed || shared_->timed_out; });
      OneShotReceived<T> received;
      if (shared_->value) {
        received = {OneShotEnd::value, std::move(shared_->value)};
      } else if (shared_->closed) {
        received.end = OneShotEnd::closed;
      } else {
        received.end = OneShotEnd::timed_out;
      }
      // Later values are dropped: the wait is over.
      shared_->receiver_gone = true;
      lock.unlock();
      if (runtime_) runtime_->cancel(timer_);
      runtime_ = nullptr;
      return received;
    }

    OneShotReceived<T> wait(Runtime& runtime, std::chrono::steady_clock::duration limit) {
      start_timer(runtime, limit);
      return wait();
    }

   private:
    // Rings when the timer fires; closes the channel when the timer is
    // dropped unfired (its task destroyed).
    struct Alarm {
      explicit Alarm(std::weak_ptr<Shared> channel) : shared(std::move(channel)) {}
      Alarm(const Alarm&) = delete;
      Alarm& operator=(const Alarm&) = delete;
      void ring() { settle(&Shared::timed_out); }
      ~Alarm() { settle(&Shared::closed); }
      void settle(bool Shared::*flag) {
        auto held = shared.lock();
        if (!held) return;
        {
          std::lock_guard lock(held->mutex);
          if (!held->value && !held->timed_out && !held->closed) held.get()->*flag = true;
        }
        held->changed.notify_all();
        shared.reset();
      }
      std::weak_ptr<Shared> shared;
    };

    std::shared_ptr<Shared> shared_;
    Runtime* runtime_ = nullptr;
    TimerId timer_{};
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace velmora::shell
