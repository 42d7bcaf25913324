#pragma once
// The bridge's live connections, and the one door through which threads
// outside the bridge (the host answering a call, emitting an event) reach
// them. Those threads hold connections only weakly: once the bridge stops, the
// door is shut and whatever they hand in is dropped, so a late answer can
// never touch a connection or an io context that is gone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

namespace velmora::shell::bridge {

class Connection {
 public:
  virtual ~Connection() = default;
  // Gives back to the host what the connection holds of it (its event
  // subscription, its channels). Runs on the connection's io thread, or after
  // the io threads have stopped; a second call does nothing.
  virtual void release_host() = 0;
  // Closes the connection to make room for another. Called from any thread
  // on a connection that has not shown the token yet.
  virtual void evict() = 0;
};

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t capacity) : capacity_(capacity) {}

  // The registry keeps the connection alive until remove(); a call waiting
  // for its answer has no other owner. A full registry makes room by
  // evicting the oldest connection that has not shown the run's token yet,
  // so peers holding half-sent heads cannot lock the pages out. False when
  // full of proven connections, or shut.
  bool add(std::shared_ptr<Connection> connection, bool proven = false);
  // The connection has shown the token: it is never evicted.
  void mark_proven(const Connection* connection);
  void remove(const Connection* connection);
  std::size_t size() const;

  // Shuts the door for good and hands over the connections still alive.
  std::vector<std::shared_ptr<Connection>> shut();

  // Runs `work(connection)` as one of the connection's handlers (its strand,
  // on an io thread) if the bridge still runs and the connection is alive.
  // Safe from any thread; calls made in order from one thread run in that
  // order.
  template <class C, class Work>
  void post(const std::weak_ptr<C>& target, Work&& work) {
    run_then_post(target, [&work](C&) -> std::decay_t<Work> { return std::forward<Work>(work); });
  }

  // As post, but first runs `now(connection)` on the calling thread, and
  // posts what it returns as the work. `now` runs under the registry's lock,
  // which every thread reaching a connection takes: it must be short and
  // must never wait. Under that lock the connection cannot be shut away, so
  // `now` may touch what its io thread leaves alone for the moment.
  template <class C, class Now>
  void run_then_post(const std::weak_ptr<C>& target, Now&& now) {
    std::lock_guard lock(mutex_);
    if (shut_) return;
    std::shared_ptr<C> connection = target.lock();
    if (!connection) return;
    auto work = now(*connection);
    auto executor = connection->executor();
    // The handler takes the only strong reference made here, so the
    // connection is never destroyed on this (foreign) thread.
    boost::asio::post(executor, [connection = std::move(connection), work = std::move(work)]() mutable {
      work(*connection);
    });
  }

 private:
  mutable std::mutex mutex_;
  const std::size_t capacity_;
  bool shut_ = false;
  struct Entry {
    std::shared_ptr<Connection> connection;
    std::uint64_t order = 0;  // when it was added: the oldest unproven goes first
    bool proven = false;
  };
  std::unordered_map<const Connection*, Entry> live_;
  std::uint64_t next_order_ = 0;
};

}  // namespace velmora::shell::bridge
