/*
 * Answers HTTP requests on a loopback port with one fixed message. An acceptor thread starts a
 * reader thread per connection; each reader cuts whole requests out of its byte stream and queues
 * its descriptor, and a single worker takes descriptors in order and sends the answer. One mutex
 * guards the queue, the open connections and the stopping flag. The destructor wakes these
 * threads, joins them, and only then closes the descriptors.
 */
#include "thread_echo_floor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora::bench {

struct ThreadEchoFloor::Running {
  std::string answer;
  int listener = -1;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> calls;  // the connections whose request waits for the worker
  std::list<int> open;    // every accepted connection, closed at the end
  bool stopping = false;
  std::thread acceptor, worker;
  std::list<std::thread> readers;

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // the listener was shut down
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // A connection accepted after the destructor went through the open list would miss its
      // shutdown and leave its reader blocked, so it is closed here.
      if (stopping) {
        ::close(fd);
        return;
      }
      open.push_back(fd);
      readers.emplace_back([this, fd] { read_requests(fd); });
    }
  }

  // Reads each request whole, then hands it to the worker; the peer sends
  // the next one only once the worker has answered this one.
  void read_requests(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
      const auto end = pending.find("\r\n\r\n");
      std::size_t total = 0;
      if (end != std::string::npos) {
        std::size_t length = 0;
        const auto field = pending.find("Content-Length: ");
        if (field != std::string::npos && field < end) length = std::stoul(pending.substr(field + 16));
        // The blank line ending the head is 4 bytes: with end at 40 and a Content-Length of 5, the
        // request takes 49 bytes.
        total = end + 4 + length;
      }
      if (total != 0 && pending.size() >= total) {
        pending.erase(0, total);
        {
          std::lock_guard lock(mutex);
          calls.push_back(fd);
        }
        wake.notify_one();
        // Looks at the leftover bytes again before receiving more, as they may already hold
        // another request.
        continue;
      }
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void answer_calls() {
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !calls.empty(); });
        // Calls still queued at the stop are dropped unanswered.
        if (stopping) return;
        fd = calls.front();
        calls.pop_front();
      }
      // A send may take only part of the answer, so it goes on from there, with the mutex released
      // so that readers can keep queueing.
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t wrote = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
    }
  }
};

ThreadEchoFloor::ThreadEchoFloor(std::string answer) : running_(std::make_unique<Running>()) {
  Running& r = *running_;
  r.answer = std::move(answer);
  r.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(r.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(r.listener, 1024) != 0 || ::getsockname(r.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(r.listener);
    throw std::runtime_error("the thread echo floor cannot listen");
  }
  // Port 0 was bound, so the number is the one the kernel chose, read back by getsockname.
  r.port = ntohs(address.sin_port);
  r.worker = std::thread([&r] { r.answer_calls(); });
  r.acceptor = std::thread([&r] { r.accept_all(); });
}

ThreadEchoFloor::~ThreadEchoFloor() {
  Running& r = *running_;
  {
    std::lock_guard lock(r.mutex);
    r.stopping = true;
    for (const int fd : r.open) ::shutdown(fd, SHUT_RDWR);
  }
  r.wake.notify_all();
  ::shutdown(r.listener, SHUT_RDWR);
  // Joined before the readers: once it has ended, nothing adds to the reader or connection lists,
  // and both can be walked without the lock.
  r.acceptor.join();
  r.worker.join();
  for (auto& reader : r.readers) reader.join();
  for (const int fd : r.open) ::close(fd);
  ::close(r.listener);
}

std::uint16_t ThreadEchoFloor::port() const { return running_->port; }

}  // namespace velmora::bench
