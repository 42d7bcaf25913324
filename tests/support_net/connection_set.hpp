#pragma once
// Internal to the test servers: the accept loop, one thread per connection,
// and a stop that wakes every blocked accept, read and wait.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support_net/socket_io.hpp"

namespace velmora::test::detail {

class ConnectionSet {
 public:
  // Listens on 127.0.0.1 (a port the system chooses) and runs `serve` on a
  // thread of its own for each accepted connection; `serve` owns the fd.
  explicit ConnectionSet(std::function<void(int fd)> serve);
  ~ConnectionSet();

  std::uint16_t port() const { return port_; }
  // Waits up to `delay`; false when the set stopped first.
  bool wait(std::chrono::milliseconds delay);
  // Waits until the set stops.
  void wait_for_stop();
  // Registers a descriptor that stop() shuts down; unregister before closing it.
  void track(int fd);
  void untrack(int fd);
  // Idempotent; joins every thread.
  void stop();

 private:
  void accept_loop();

  std::function<void(int)> serve_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<int> live_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace velmora::test::detail
