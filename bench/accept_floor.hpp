#pragma once
// The floor of a call on a connection of its own, sharing no code with the
// program: a loopback HTTP server on plain sockets whose threads (as many
// as the bridge's io threads) each wait in accept(), read one request
// whole, write a fixed answer and close. What a new connection costs the
// kernel and the caller, with nothing of ours on the way.
#include <cstdint>
#include <memory>

namespace velmora::bench {

class AcceptFloor {
 public:
  explicit AcceptFloor(int threads);  // listens on 127.0.0.1, any port; throws when it cannot
  ~AcceptFloor();
  AcceptFloor(const AcceptFloor&) = delete;
  AcceptFloor& operator=(const AcceptFloor&) = delete;

  std::uint16_t port() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace velmora::bench
