/*
 * Puts a steady load on a loopback HTTP server and records how long each answer took. run_callers
 * opens the connections first, gives each one a thread, releases the threads together through a
 * latch and gathers their latencies after joining them. Within a thread a call is a full send
 * followed by read_http_message, whose leftover bytes carry over to the next call on that
 * connection.
 */
#include "support/keep_alive_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

int connect_loopback_nodelay(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // Without this the kernel may hold back a small segment until earlier data is acknowledged,
  // which would show up as latency.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool read_http_message(int fd, std::string& pending, std::string& message) {
  char chunk[4096];
  for (;;) {
    const auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      // A message without the header counts as having no body and ends at the blank line.
      std::size_t length = 0;
      const auto field = pending.find("Content-Length: ");
      // The value starts 16 characters on, past "Content-Length: ". Comparing with end ignores the
      // same text inside a body.
      if (field != std::string::npos && field < end) length = std::stoul(pending.substr(field + 16));
      // A blank line found at 80 with a length of 20 makes a message of 80 + 4 + 20 = 104 bytes.
      const std::size_t total = end + 4 + length;
      if (pending.size() >= total) {
        message.assign(pending, 0, total);
        pending.erase(0, total);
        return true;
      }
    }
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the peer closed and a negative value an error; both end the reading, even halfway
    // through a message.
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
  }
}

CallerRun run_callers(std::uint16_t port, const std::string& request, const std::string& answer_ends_with, int callers,
                      double seconds) {
  std::vector<int> fds;
  for (int i = 0; i < callers; ++i) fds.push_back(connect_loopback_nodelay(port));
  std::vector<std::vector<double>> per_caller(static_cast<std::size_t>(callers));
  std::atomic<bool> failed = false;
  // The extra place is for the calling thread, which sets start before it arrives, so the callers
  // read it only after it is written.
  std::latch ready(callers + 1);
  const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      const int fd = fds[static_cast<std::size_t>(i)];
      auto& latencies = per_caller[static_cast<std::size_t>(i)];
      // Room for 16384 latencies up front keeps reallocation out of the timed loop until a caller
      // passes that many.
      latencies.reserve(1 << 14);
      std::string pending, answer;
      ready.arrive_and_wait();
      const auto until = start + length;
      try {
        for (auto sent = Clock::now();; sent = Clock::now()) {
          for (std::size_t done = 0; done < request.size();) {
            const ssize_t wrote = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (wrote <= 0) throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(wrote);
          }
          if (!read_http_message(fd, pending, answer)) throw std::runtime_error("closed");
          const auto answered = Clock::now();
          latencies.push_back(std::chrono::duration<double>(answered - sent).count());
          if (!answer.starts_with("HTTP/1.1 200") || !answer.ends_with(answer_ends_with)) {
            throw std::runtime_error("unexpected answer");
          }
          // The time is checked after a completed call, so a very short run still records one, and
          // a run can outlast its length by the call in progress.
          if (answered >= until) break;
        }
      } catch (const std::exception&) {
        // An exception leaving a thread would end the process, so it becomes a flag that the
        // calling thread turns into a throw after closing the sockets.
        failed = true;
      }
    });
  }
  start = Clock::now();
  ready.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  CallerRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const int fd : fds) ::close(fd);
  if (failed) throw std::runtime_error("a call failed");
  // Latencies are grouped by caller, not ordered by time across callers.
  for (auto& latencies : per_caller) run.latencies.insert(run.latencies.end(), latencies.begin(), latencies.end());
  return run;
}

}  // namespace velmora::bench
