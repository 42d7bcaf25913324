#pragma once
// Many peers that hold connections open by sending one byte now and then,
// all driven from the calling thread (so every thread and descriptor the
// process gains beyond the peers' own sockets is the server's). The
// process's threads and descriptors are counted after every round.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

struct SlowPeerOptions {
  std::size_t peers = 40;
  std::string opening;  // sent first on every connection
  std::chrono::milliseconds interval{50};  // between two single bytes
  std::chrono::milliseconds give_up{20'000};  // peers still open then are counted as such
};

struct SlowPeerReport {
  std::size_t threads_before = 0;
  std::size_t most_threads = 0;
  std::size_t descriptors_before = 0;
  std::size_t most_descriptors = 0;
  std::vector<std::string> answers;   // the bytes of each peer that got an answer
  std::size_t refused = 0;            // no connection, or the opening not taken
  std::size_t closed_unanswered = 0;  // closed (or reset) without a byte
  std::size_t still_open = 0;         // neither when the peers gave up
};

// Threads and open descriptors of this process now.
std::size_t thread_count();
std::size_t descriptor_count();

SlowPeerReport run_slow_peers(std::uint16_t port, const SlowPeerOptions& options);

}  // namespace velmora::test
