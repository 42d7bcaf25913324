#pragma once
// The one server every small local listener runs on (the phone upload
// server, the browser-extension bridge, the updater's hand-over): one thread
// with an io context serves every connection, none gets a thread of its own.
//
// The server owns the transport rules: a cap on open connections, a wait
// limit per read (a stalled peer), a deadline for the whole head and one for
// the whole request counted from the accept (a byte now and then restarts
// neither), one answer written with its own time limit, then the close. The
// listener owns its request grammar, texts and status codes: each accepted
// connection gets a LocalExchange from the listener, which is fed the bytes
// as they arrive and hands back the answer's bytes. An exchange judges the
// head before it asks for any body byte. Asio stays inside the .cpp file.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::shell {

// The connected peer.
struct LocalPeer {
  std::string address;       // as text, "127.0.0.1" or "::1"
  std::uint32_t ipv4 = 0;    // the IPv4 address in network order; 0 for IPv6
  bool loopback = false;     // 127.0.0.0/8 or ::1
};

// Why the reading stopped without an answer.
enum class LocalTimeout {
  stalled,           // no byte within the wait limit of one read
  head_deadline,     // the head was not whole in time
  request_deadline,  // the head and body were not whole in time
};

// One request and its answer on one connection, in the listener's grammar.
// Every call comes from the server's thread, one at a time; the exchange is
// dropped on that thread once the connection closes.
class LocalExchange {
 public:
  virtual ~LocalExchange() = default;
  // Bytes as they arrive. The whole answer ends the reading; nullopt asks
  // for more bytes.
  virtual std::optional<std::string> feed(std::string_view bytes) = 0;
  // The peer ended its stream before an answer.
  virtual std::string end_of_stream() = 0;
  // A time limit passed before an answer. An empty answer closes unanswered.
  virtual std::string timed_out(LocalTimeout why) = 0;
  // True once the head is whole: the request deadline applies from then on.
  virtual bool has_head() const = 0;
};

// What an accepted connection gets: its exchange, or a refusal written at
// once (empty: closed unread).
struct LocalAdmission {
  std::unique_ptr<LocalExchange> exchange;
  std::string refusal;
};
using LocalAdmit = std::function<LocalAdmission(const LocalPeer& peer)>;

struct LocalServerOptions {
  // Connections open at once; the next is refused with `full_answer`
  // (empty: closed unread) until one closes, or, with `evict_oldest`, the
  // oldest open connection is closed unanswered to make room: peers that
  // hold every seat cannot lock out a client whose request is quick.
  std::size_t max_connections = 64;
  std::string full_answer;
  bool evict_oldest = false;
  // How long one read may wait for a byte, and how long the answer may take.
  std::chrono::milliseconds io_timeout{4000};
  // Counted from the accept: the head must be whole by `head_deadline`, the
  // body by `request_deadline` (the smaller one bounds the head).
  std::chrono::milliseconds head_deadline{10'000};
  std::chrono::milliseconds request_deadline{10'000};
  // Bytes taken from the socket per read.
  std::size_t read_unit = 16 * 1024;
  // Serve the first connection only: the listener closes on its accept.
  bool one_connection = false;
  // With one_connection: the server ends when nobody came within this long
  // (zero: waits until stopped).
  std::chrono::milliseconds accept_deadline{0};
  // Told the system's text ("<message> (os error <code>)") of each accept
  // that failed, on the server's thread, before the pause that follows it;
  // a listener that keeps a log of its own sets it.
  std::function<void(const std::string& error)> accept_failed;
};

// A bound, listening TCP socket (close-on-exec) on `address` ("127.0.0.1",
// "0.0.0.0"); port 0 lets the system choose. `reuse_address` lets a restart
// take its port back from connections lingering in TIME_WAIT. The system's
// error text when it fails.
core::Result<platform::UniqueFd> listen_tcp(std::string_view address, std::uint16_t port, bool reuse_address,
                                            int backlog = 128);
// An IPv4 address in 127.0.0.0/8, or the IPv6 address ::1.
bool is_loopback_peer(const sockaddr_storage& peer);
// The port a socket is bound to.
core::Result<std::uint16_t> bound_port(int socket);

class LocalServer {
 public:
  // Serves `listener` (bound and listening) on a thread of its own. While
  // it is open its port is kept from the children of `tree`, and a peer
  // inside one of `tree`'s sandboxes is refused; `tree` outlives the server.
  static core::Result<std::unique_ptr<LocalServer>> start(platform::ProcessTree& tree, platform::UniqueFd listener,
                                                          LocalServerOptions options, LocalAdmit admit);
  // Serves `listener` on the calling thread until the server ends by itself
  // (one_connection served, or its accept deadline passed).
  static void run(platform::ProcessTree& tree, platform::UniqueFd listener, LocalServerOptions options,
                  LocalAdmit admit);

  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Closes the listener and every connection, and waits for the thread.
  void stop();
  // Connections open now (for tests and diagnostics).
  std::size_t open_connections() const;

  struct Core;

 private:
  LocalServer() = default;
  std::shared_ptr<Core> core_;
};

}  // namespace velmora::shell
