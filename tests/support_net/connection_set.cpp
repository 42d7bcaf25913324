#include "support_net/connection_set.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::test::detail {

ConnectionSet::ConnectionSet(std::function<void(int fd)> serve)
    : serve_(std::move(serve)), listener_(listen_loopback(0)), port_(local_port(listener_.get())) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectionSet::~ConnectionSet() { stop(); }

void ConnectionSet::accept_loop() {
  while (true) {
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    live_.insert(fd);
    workers_.emplace_back([this, fd] {
      serve_(fd);
    });
  }
}

bool ConnectionSet::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void ConnectionSet::wait_for_stop() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_; });
}

void ConnectionSet::track(int fd) {
  std::lock_guard lock(mutex_);
  live_.insert(fd);
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionSet::untrack(int fd) {
  std::lock_guard lock(mutex_);
  live_.erase(fd);
}

void ConnectionSet::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      // Wakes the blocked accept (Linux answers it with EINVAL) and every read.
      ::shutdown(listener_.get(), SHUT_RDWR);
      for (const int fd : live_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

}  // namespace velmora::test::detail
