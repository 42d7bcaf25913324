#pragma once
// The floor of many small callers of the program, sharing no code with it:
// an HTTP echo server on plain sockets with a thread per connection, which
// reads a request (head and Content-Length body) and hands it to one worker
// thread; the worker, running the calls one at a time in the order they came
// (as the program's inline commands run), writes each answer itself with a
// blocking send. One hand-off a call: the least a program pays whose calls
// run on one thread apart from the threads that read them.
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::bench {

class ThreadEchoFloor {
 public:
  // Listens on 127.0.0.1 (any port) and answers every request with `answer`,
  // the whole message, head and body; throws when it cannot listen.
  explicit ThreadEchoFloor(std::string answer);
  ~ThreadEchoFloor();
  ThreadEchoFloor(const ThreadEchoFloor&) = delete;
  ThreadEchoFloor& operator=(const ThreadEchoFloor&) = delete;

  std::uint16_t port() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace velmora::bench
