/*
 * Serves TCP connections from an already listening socket on one io context, run by a thread of
 * its own or by the caller. An accepted connection is first judged by whether its peer runs below
 * this process, then held against the connection limit, then put to the admit callback, which
 * supplies the exchange that turns the bytes read into one answer. The session writes that answer
 * and closes. Once the context runs, sessions, timers and the acceptor belong to its thread, so a
 * stop is posted there; the connection count can be read from other threads.
 */
#include "shell/bridge/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "platform/descriptor_reserve.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "shell/bridge/peers_judged_apart.hpp"

namespace velmora::shell {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

// When getpeername fails, for instance because the peer has already gone, the admit callback gets
// a default LocalPeer to decide on.
LocalPeer peer_of(tcp::socket& socket) {
  LocalPeer peer;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket.native_handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return peer;
  peer.loopback = is_loopback_peer(address);
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    peer.ipv4 = v4.sin_addr.s_addr;
    (void)::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    (void)::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  peer.address = text;
  return peer;
}

// Refusals are a few bytes that fit the fresh socket's buffer: written at
// once without waiting, so turning peers away holds no descriptor.
void refuse_at_once(tcp::socket& socket, std::string_view answer) {
  boost::system::error_code ignored;
  if (!answer.empty()) {
    // Otherwise a full send buffer would hold up the io thread and every other connection with it;
    // this way the write fails and the rest of the answer is dropped.
    socket.non_blocking(true, ignored);
    (void)socket.write_some(asio::buffer(answer.data(), answer.size()), ignored);
  }
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

class LocalSession;

// Handlers hold plain pointers to this state, so it must outlive the run of its io context. Member
// order matters: what is declared after io is destroyed before it, while the options, the session
// set and the count are still there when io drops its last handlers.
struct LocalServer::Core {
  Core(platform::ProcessTree& process_tree, LocalServerOptions opts, LocalAdmit admit_connection)
      : tree(process_tree), options(std::move(opts)), admit(std::move(admit_connection)) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core() { tree.kept().release_port(kept_port); }

  // What runs below this process: the listener's port is kept from the
  // children started while it is open, and its sandboxes are refused.
  platform::ProcessTree& tree;
  std::uint16_t kept_port = 0;

  LocalServerOptions options;
  LocalAdmit admit;
  // The io thread's own: every live session, so that a stop can close them.
  // Declared before the io context, whose end may still drop sessions.
  std::unordered_set<LocalSession*> sessions;
  std::atomic<std::size_t> open{0};
  bool stopping = false;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer pause{io};
  asio::steady_timer accept_deadline{io};
  // The connections whose peer is being judged off the io thread.
  bridge::PeersJudgedApart judged_apart{io.get_executor(), [this](tcp::socket socket) { served(std::move(socket)); }};
  std::thread thread;

  void accept();
  void served(tcp::socket socket);
  void take(tcp::socket socket);
  void admit_session(tcp::socket socket);
  void shut_down();
};

// One connection: reads under the time limits, hands the bytes to the
// exchange, writes its answer, closes.
class LocalSession : public std::enable_shared_from_this<LocalSession> {
 public:
  LocalSession(LocalServer::Core& core, tcp::socket socket, std::unique_ptr<LocalExchange> exchange)
      : core_(core),
        socket_(std::move(socket)),
        timer_(core.io),
        exchange_(std::move(exchange)),
        started_(std::chrono::steady_clock::now()),
        buffer_(core.options.read_unit) {
    // A plain pointer, which keeps nothing alive: the destructor takes it out again.
    core_.sessions.insert(this);
    ++core_.open;
  }
  ~LocalSession() {
    exchange_.reset();  // gives back what the listener holds for it first
    core_.sessions.erase(this);
    --core_.open;
  }

  // Starts one read under whichever limit comes first: the deadlines count from the start of the
  // connection, the stall limit from now. With a head deadline of 10 s, a later request deadline
  // and an io timeout of 5 s, a read begun at 3 s may stall until 8 s, while one begun at 7 s is
  // cut at 10 s, not 12, and reported as head_deadline. Once the head is in, the request deadline
  // takes over, still counted from the start.
  void read() {
    const auto& options = core_.options;
    const bool head = exchange_->has_head();
    const SteadyTime deadline =
        started_ + (head ? options.request_deadline : std::min(options.head_deadline, options.request_deadline));
    const SteadyTime stall = std::chrono::steady_clock::now() + options.io_timeout;
    const LocalTimeout why = stall < deadline ? LocalTimeout::stalled
                                              : (head ? LocalTimeout::request_deadline : LocalTimeout::head_deadline);
    arm(std::min(stall, deadline), why);
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code error,
                                                                               std::size_t count) {
      // Leaves expired_ as it is, so on_read() can still tell a timeout from another abort.
      self->disarm();
      self->on_read(error, count);
    });
  }

  void write(std::string answer) {
    // Held in a member because async_write only refers to the bytes, which must stay in place
    // until its handler runs.
    answer_ = std::move(answer);
    if (answer_.empty()) return close();
    arm(std::chrono::steady_clock::now() + core_.options.io_timeout, LocalTimeout::stalled);
    // Completes when the whole answer is out or on an error, such as the cancel from arm(); the
    // connection closes either way. The one limit covers the whole write, not each piece of it.
    asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](boost::system::error_code, std::size_t) {
      self->disarm();
      self->close();
    });
  }

  SteadyTime started() const { return started_; }

  // Can be called again on a closed session, as errors are ignored. It does not destroy the
  // session: pending operations end through the io context, and their handlers let go of it later.
  void close() {
    disarm();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // A time limit for the operation under way: when it passes, the operation
  // is cancelled and `why` recorded. Each arming has its own number, so a
  // limit that fired just as its operation completed cancels nothing later.
  void arm(SteadyTime at, LocalTimeout why) {
    const std::uint64_t round = ++round_;
    expired_.reset();
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), round, why](boost::system::error_code error) {
      // A limit armed as round 5 may already be queued when disarm() makes the round 6: it arrives
      // without an error, and only the number keeps it from cancelling the next operation.
      if (error || self->round_ != round) return;
      self->expired_ = why;
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  void disarm() {
    ++round_;
    timer_.cancel();
  }

  void on_read(boost::system::error_code error, std::size_t count) {
    if (core_.stopping) return close();
    // An abort with no expired_ comes from close() and falls through to the plain close below.
    if (error == asio::error::operation_aborted && expired_) return write(exchange_->timed_out(*expired_));
    if (error == asio::error::eof) return write(exchange_->end_of_stream());
    if (error) return close();  // reset by the peer: nobody to answer
    // No answer yet means the exchange wants more bytes; an answer ends the reading for good.
    if (auto answer = exchange_->feed(std::string_view(buffer_.data(), count))) return write(std::move(*answer));
    read();
  }

  LocalServer::Core& core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::unique_ptr<LocalExchange> exchange_;
  SteadyTime started_;
  std::vector<char> buffer_;
  std::string answer_;
  std::uint64_t round_ = 0;
  std::optional<LocalTimeout> expired_;
};

void LocalServer::Core::accept() {
  acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (stopping) return;
    if (error) {
      // Closing the acceptor, once the one connection is taken or its deadline has passed, ends a
      // pending accept with an error too; that is neither reported nor retried.
      if (!acceptor.is_open()) return;
      if (options.accept_failed) options.accept_failed(platform::os_error_text(error.value()));
      // Out of descriptors lasts a while: pause rather than spin.
      pause.expires_after(platform::accept_retry_pause(error.value()));
      pause.async_wait([this](boost::system::error_code waited) {
        if (!waited && !stopping) accept();
      });
      return;
    }
    // A child of ours never gets anything done here, whatever it knows.
    switch (platform::quick_peer_verdict(tree.sandboxes(), socket.native_handle())) {
      case platform::PeerVerdict::refused:
        return accept();
      case platform::PeerVerdict::served:
        return served(std::move(socket));
      case platform::PeerVerdict::ask_apart:
        // The verdict arrives later through served(), so a slow one does not hold up the io
        // thread.
        judged_apart.judge(std::move(socket), tree.sandboxes());
        // The one connection is the first one served.
        return accept();
    }
  });
}

// Reached from accept() and from judged_apart, whose verdict may come after a stop; the socket is
// then closed by its destructor.
void LocalServer::Core::served(tcp::socket socket) {
  if (stopping) return;
  if (options.one_connection) {
    if (!acceptor.is_open()) return;  // another was served first
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Left running, the timer would keep the io context busy until the deadline, even after the
    // session has ended.
    accept_deadline.cancel();
  }
  take(std::move(socket));
  if (!options.one_connection) accept();
}

void LocalServer::Core::take(tcp::socket socket) {
  const auto refuse = [&socket](std::string_view answer) { refuse_at_once(socket, answer); };
  // With a limit of 0 there is no session to evict, and the refusal below applies.
  if (open >= options.max_connections && options.evict_oldest && !sessions.empty()) {
    const auto oldest = std::ranges::min_element(
        sessions, [](const LocalSession* a, const LocalSession* b) { return a->started() < b->started(); });
    (*oldest)->close();  // its pending read ends, and the session with it
    // The evicted session counts in `open` until its handlers have run, so the newcomer skips the
    // limit check.
    return admit_session(std::move(socket));
  }
  if (open >= options.max_connections) return refuse(options.full_answer);
  admit_session(std::move(socket));
}

void LocalServer::Core::admit_session(tcp::socket socket) {
  LocalAdmission admission = admit(peer_of(socket));
  if (!admission.exchange) return refuse_at_once(socket, admission.refusal);
  // read() puts a shared pointer into its handlers, which keeps the session alive once this
  // temporary one is gone.
  std::make_shared<LocalSession>(*this, std::move(socket), std::move(admission.exchange))->read();
}

void LocalServer::Core::shut_down() {
  stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  pause.cancel();
  accept_deadline.cancel();
  // Nothing leaves the set during this loop: sessions take themselves out in their destructor,
  // after their handlers have run.
  for (LocalSession* session : sessions) session->close();
}

// Opens an IPv4 listener. Port 0 lets the kernel choose one, which bound_port() then tells. The
// early returns close the socket through its UniqueFd.
core::Result<platform::UniqueFd> listen_tcp(std::string_view address, std::uint16_t port, bool reuse_address,
                                            int backlog) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return core::fail(platform::os_error_text(errno));
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  const int reuse = 1;
  if (reuse_address && ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    return core::fail(platform::os_error_text(errno));
  }
  // inet_pton needs a terminated string, which a string_view need not be. For malformed text it
  // returns 0 without setting errno, hence the fixed EINVAL.
  if (::inet_pton(AF_INET, std::string(address).c_str(), &bound.sin_addr) != 1) {
    return core::fail(platform::os_error_text(EINVAL));
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(socket.get(), backlog) != 0) {
    return core::fail(platform::os_error_text(errno));
  }
  return socket;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

core::Result<std::uint16_t> bound_port(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return core::fail(platform::os_error_text(errno));
  }
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return core::fail(platform::os_error_text(EAFNOSUPPORT));
}

namespace {

// Sets the first accept going, but no handler runs until the caller runs the io context.
core::Result<std::shared_ptr<LocalServer::Core>> make_core(platform::ProcessTree& tree, platform::UniqueFd listener,
                                                           LocalServerOptions options, LocalAdmit admit) {
  auto core = std::make_shared<LocalServer::Core>(tree, std::move(options), std::move(admit));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return core::fail(platform::os_error_text(errno));
  }
  const std::uint16_t port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                                                  : reinterpret_cast<const sockaddr_in&>(address).sin_port);
  core->tree.kept().keep_port(port);
  // From here on the core's destructor gives the port back, also when the assign below fails.
  core->kept_port = port;
  boost::system::error_code error;
  // The acceptor owns the descriptor only on success. After a failure the UniqueFd still has to
  // close it, so it is released only past the check.
  core->acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listener.get(), error);
  if (error) return core::fail(platform::os_error_text(error.value()));
  (void)listener.release();
  core->acceptor.non_blocking(true, error);
  LocalServer::Core* raw = core.get();
  // A deadline of zero means waiting without limit. When one passes, closing the acceptor takes
  // away the pending accept, so the run can end for lack of work.
  if (raw->options.one_connection && raw->options.accept_deadline.count() > 0) {
    raw->accept_deadline.expires_after(raw->options.accept_deadline);
    raw->accept_deadline.async_wait([raw](boost::system::error_code waited) {
      if (waited) return;
      boost::system::error_code ignored;
      raw->acceptor.close(ignored);
    });
  }
  raw->accept();
  return core;
}

}  // namespace

core::Result<std::unique_ptr<LocalServer>> LocalServer::start(platform::ProcessTree& tree, platform::UniqueFd listener,
                                                              LocalServerOptions options, LocalAdmit admit) {
  auto core = make_core(tree, std::move(listener), std::move(options), std::move(admit));
  if (!core) return std::unexpected(core.error());
  std::unique_ptr<LocalServer> server(new LocalServer());
  server->core_ = std::move(*core);
  Core* raw = server->core_.get();
  try {
    // The thread keeps the core until its io context has run out, so a stop
    // from that very thread (the last owner of a listener's state dropped by
    // a connection) can leave it running to its end.
    raw->thread = std::thread([keep = server->core_] { keep->io.run(); });
  } catch (const std::system_error& error) {
    // The server goes out of scope here; its stop() finds no thread to join, and the core goes
    // with it, closing the listener.
    return core::fail(platform::os_error_text(error.code()));
  }
  return server;
}

// Serves on the calling thread and returns when the io context has no work left, as after a
// one_connection listener has finished its session.
void LocalServer::run(platform::ProcessTree& tree, platform::UniqueFd listener, LocalServerOptions options,
                      LocalAdmit admit) {
  auto core = make_core(tree, std::move(listener), std::move(options), std::move(admit));
  if (core) (*core)->io.run();
}

LocalServer::~LocalServer() { stop(); }

// A second call does nothing, since the thread is no longer joinable after the first.
void LocalServer::stop() {
  if (!core_ || !core_->thread.joinable()) return;
  Core* raw = core_.get();
  // If the run has already ended, this is never carried out and the join returns at once.
  asio::post(raw->io, [raw] { raw->shut_down(); });
  // A thread cannot join itself, and destroying a joinable std::thread would terminate the
  // process.
  if (raw->thread.get_id() == std::this_thread::get_id()) {
    raw->thread.detach();
  } else {
    raw->thread.join();
  }
}

std::size_t LocalServer::open_connections() const { return core_ ? core_->open.load() : 0; }

}  // namespace velmora::shell
