#include "support_net/slow_peers.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "support_net/socket_io.hpp"

namespace velmora::test {
namespace {

std::size_t entries_in(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

struct Peer {
  Socket socket;
  std::string received;
  bool done = false;
};

}  // namespace

std::size_t thread_count() { return entries_in("/proc/self/task"); }
std::size_t descriptor_count() { return entries_in("/proc/self/fd"); }

SlowPeerReport run_slow_peers(std::uint16_t port, const SlowPeerOptions& options) {
  SlowPeerReport report;
  report.threads_before = thread_count();
  report.descriptors_before = descriptor_count();
  const auto note = [&report] {
    report.most_threads = std::max(report.most_threads, thread_count());
    report.most_descriptors = std::max(report.most_descriptors, descriptor_count());
  };
  std::vector<Peer> peers(options.peers);
  for (Peer& peer : peers) {
    peer.socket = connect_loopback(port);
    if (!peer.socket || !send_all(peer.socket.get(), options.opening)) {
      peer.done = true;
      ++report.refused;
    }
  }
  note();
  const auto give_up = std::chrono::steady_clock::now() + options.give_up;
  while (std::chrono::steady_clock::now() < give_up &&
         std::ranges::any_of(peers, [](const Peer& peer) { return !peer.done; })) {
    std::vector<pollfd> watched;
    for (const Peer& peer : peers) {
      if (!peer.done) watched.push_back({peer.socket.get(), POLLIN, 0});
    }
    (void)::poll(watched.data(), watched.size(), static_cast<int>(options.interval.count()));
    for (Peer& peer : peers) {
      if (peer.done) continue;
      char buffer[4096];
      const ssize_t got = ::recv(peer.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        peer.received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        peer.done = true;
        if (peer.received.empty()) {
          ++report.closed_unanswered;
        } else {
          report.answers.push_back(std::move(peer.received));
        }
        peer.socket.close();
        continue;
      }
      // Still waiting: one more byte keeps the connection busy.
      (void)::send(peer.socket.get(), "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    note();
  }
  for (const Peer& peer : peers) {
    if (!peer.done) ++report.still_open;
  }
  return report;
}

}  // namespace velmora::test
