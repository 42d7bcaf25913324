#include "bridge_echo_floor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge_hops.hpp"

namespace velmora::bench {
namespace {

// epoll data of the two descriptors that are not connections.
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kWakeKey = 1;

// The length of the first whole HTTP message (head and a body of
// Content-Length bytes) at the start of `in`, or 0 when it has not all come.
std::size_t whole_message(const std::string& in) {
  const std::size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const std::size_t at = in.find("Content-Length: ");
  const std::size_t length = at < end ? std::stoull(in.substr(at + 16, 20)) : 0;
  const std::size_t total = end + 4 + length;
  return in.size() >= total ? total : 0;
}

std::string answer_of(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
         "X-Frame-Options: DENY\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

struct EchoFloor::Running {
  // A request on its way to the worker, and its answer on the way back.
  struct Job {
    std::uint64_t connection;
    std::string request;
    std::string answer;
    HopSlot* slot = nullptr;
  };
  struct Connection {
    int fd;
    std::string in;
    std::string out;
    bool watching_out = false;
    std::size_t answers_in_out = 0;  // handed back and appended to `out` since it was last empty
  };
  // What the worker may see of a connection, under sockets_mutex.
  struct Socket {
    int fd;
    std::size_t handed_back = 0;  // answers the loop has yet to write whole
  };

  int listener = -1;
  int epoll = -1;
  int wake = -1;  // eventfd: answers are back, or the floor stops
  std::uint16_t port = 0;
  std::atomic<bool> stopping = false;

  // Owned by the io thread.
  std::unordered_map<std::uint64_t, Connection> connections;
  std::uint64_t next_key = 2;

  // The worker writes an answer itself when nothing of its connection is
  // waiting in the loop; a connection is closed under this lock, so the
  // worker never writes to a descriptor number used again.
  std::mutex sockets_mutex;
  std::unordered_map<std::uint64_t, Socket> sockets;

  // io thread -> worker.
  std::mutex jobs_mutex;
  std::condition_variable jobs_queued;
  std::deque<Job> jobs;
  bool worker_stops = false;

  // worker -> io thread; the eventfd is written once until the loop takes them.
  std::mutex answers_mutex;
  std::vector<Job> answers;
  bool loop_signalled = false;

  std::thread io_thread;
  std::thread worker_thread;

  Running() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener);
      throw std::runtime_error("the echo floor cannot listen");
    }
    port = ntohs(address.sin_port);
    epoll = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(listener, kListenerKey, EPOLLIN, EPOLL_CTL_ADD);
    watch(wake, kWakeKey, EPOLLIN, EPOLL_CTL_ADD);
    worker_thread = std::thread([this] { work(); });
    io_thread = std::thread([this] { serve(); });
  }

  ~Running() {
    stopping = true;
    signal_loop();
    io_thread.join();
    {
      std::lock_guard lock(jobs_mutex);
      worker_stops = true;
    }
    jobs_queued.notify_one();
    worker_thread.join();
    for (auto& [key, connection] : connections) close(connection.fd);
    close(wake);
    close(epoll);
    close(listener);
  }

  void watch(int fd, std::uint64_t key, std::uint32_t events, int op) const {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    epoll_ctl(epoll, op, fd, &event);
  }

  void signal_loop() const {
    const std::uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }

  // The readiness loop: accepts, reads requests and writes answers.
  void serve() {
    epoll_event events[64];
    while (!stopping) {
      const int ready = epoll_wait(epoll, events, 64, -1);
      if (ready < 0 && errno != EINTR) return;
      std::vector<Job> handed;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kListenerKey) {
          accept_all();
        } else if (key == kWakeKey) {
          write_answers();
        } else if (auto found = connections.find(key); found != connections.end()) {
          if ((events[i].events & EPOLLOUT) != 0) flush(key, found->second);
          if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) read_requests(key, handed);
        }
      }
      if (!handed.empty()) {
        {
          std::lock_guard lock(jobs_mutex);
          for (Job& job : handed) jobs.push_back(std::move(job));
        }
        jobs_queued.notify_one();
      }
    }
  }

  void accept_all() {
    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::uint64_t key = next_key++;
      connections.emplace(key, Connection{fd, {}, {}});
      {
        std::lock_guard lock(sockets_mutex);
        sockets.emplace(key, Socket{fd});
      }
      watch(fd, key, EPOLLIN, EPOLL_CTL_ADD);
    }
  }

  void read_requests(std::uint64_t key, std::vector<Job>& handed) {
    Connection& connection = connections.at(key);
    char chunk[4096];
    while (true) {
      const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
      if (got > 0) {
        connection.in.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got < 0 && errno == EINTR) continue;
      {
        std::lock_guard lock(sockets_mutex);
        sockets.erase(key);
        close(connection.fd);
      }
      connections.erase(key);
      return;
    }
    for (std::size_t length; (length = whole_message(connection.in)) != 0;) {
      Job job{key, connection.in.substr(0, length), {}};
      connection.in.erase(0, length);
      if (hop_trace != nullptr) {
        job.slot = &hop_trace->slots.at(std::stoul(job.request.substr(job.request.rfind("\"c\":") + 4)));
        job.slot->read = now_ns();
        job.slot->reader = gettid();
      }
      handed.push_back(std::move(job));
    }
  }

  // Writes what the socket takes; the rest waits for it to be writable.
  void flush(std::uint64_t key, Connection& connection) {
    while (!connection.out.empty()) {
      const ssize_t sent = send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        connection.out.erase(0, static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      connection.out.clear();  // the peer is gone; its read side says so
      break;
    }
    const bool want_out = !connection.out.empty();
    if (!want_out && connection.answers_in_out != 0) {
      std::lock_guard lock(sockets_mutex);
      sockets.at(key).handed_back -= std::exchange(connection.answers_in_out, 0);
    }
    if (want_out != connection.watching_out) {
      connection.watching_out = want_out;
      watch(connection.fd, key, want_out ? EPOLLIN | EPOLLOUT : EPOLLIN, EPOLL_CTL_MOD);
    }
  }

  void write_answers() {
    std::uint64_t count = 0;
    (void)!read(wake, &count, sizeof count);
    std::vector<Job> back;
    {
      std::lock_guard lock(answers_mutex);
      back.swap(answers);
      loop_signalled = false;
    }
    for (Job& job : back) {
      if (job.slot != nullptr) job.slot->woken = now_ns();
      auto found = connections.find(job.connection);
      if (found == connections.end()) continue;
      found->second.out += job.answer;
      ++found->second.answers_in_out;
      flush(job.connection, found->second);
    }
  }

  // Writes the answer from the worker when no earlier answer of its
  // connection waits in the loop and the socket takes it whole. Otherwise
  // what is left of it goes to the loop (true: nothing is left to do).
  bool write_here(Job& job) {
    std::lock_guard lock(sockets_mutex);
    const auto found = sockets.find(job.connection);
    if (found == sockets.end()) return true;
    if (found->second.handed_back == 0) {
      // Before the write: after it, the client may have the answer.
      if (job.slot != nullptr) job.slot->woken = now_ns();
      const ssize_t sent = send(found->second.fd, job.answer.data(), job.answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == static_cast<ssize_t>(job.answer.size())) return true;
      if (sent > 0) job.answer.erase(0, static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;  // the peer is gone
    }
    ++found->second.handed_back;
    return false;
  }

  // The worker: the calls one at a time, in order, each answer written here
  // or handed back.
  void work() {
    std::unique_lock lock(jobs_mutex);
    while (true) {
      jobs_queued.wait(lock, [&] { return worker_stops || !jobs.empty(); });
      if (worker_stops) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      if (job.slot != nullptr) {
        job.slot->run = now_ns();
        job.slot->runner = gettid();
      }
      job.answer = answer_of(kShortAnswer);
      if (job.slot != nullptr) job.slot->answered = now_ns();
      if (write_here(job)) {
        lock.lock();
        continue;
      }
      bool signal = false;
      {
        std::lock_guard answers_lock(answers_mutex);
        answers.push_back(std::move(job));
        signal = !std::exchange(loop_signalled, true);
      }
      if (signal) signal_loop();
      lock.lock();
    }
  }
};

EchoFloor::EchoFloor() : running_(std::make_unique<Running>()) {}
EchoFloor::~EchoFloor() = default;
std::uint16_t EchoFloor::port() const { return running_->port; }

}  // namespace velmora::bench
