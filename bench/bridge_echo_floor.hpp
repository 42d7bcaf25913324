#pragma once
// The floor of a small call, sharing no code with the program: an HTTP echo
// server on plain sockets. Its io side is one epoll readiness loop serving
// every keep-alive connection; each request read whole is handed to one
// worker thread, which runs the calls one at a time in the order they came
// (as inline commands run) and writes each answer itself with one
// non-blocking send (the same head the bridge writes), handing it back to
// the loop only when the socket would not take it whole or an earlier
// answer of its connection still waits there. A hand-off each way a call,
// the second without waking the loop: the least the program's rule costs
// when a call runs on a thread other than the one that read it.
#include <cstdint>
#include <memory>
#include <string_view>

namespace velmora::bench {

// The body every call is answered with, as get_shortcut answers.
inline constexpr std::string_view kShortAnswer = "\"CmdOrCtrl+K\"";

class EchoFloor {
 public:
  EchoFloor();  // listens on 127.0.0.1, any port; throws when it cannot
  ~EchoFloor();
  EchoFloor(const EchoFloor&) = delete;
  EchoFloor& operator=(const EchoFloor&) = delete;

  std::uint16_t port() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace velmora::bench
