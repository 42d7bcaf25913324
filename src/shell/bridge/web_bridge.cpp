#include "shell/bridge/web_bridge.hpp"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/percent.hpp"
#include "core/random.hpp"
#include "platform/descriptor_reserve.hpp"
#include "platform/process_tree.hpp"
#include "platform/spawn.hpp"
#include "shell/bridge/http_session.hpp"
#include "shell/bridge/peers_judged_apart.hpp"
#include "shell/bridge/server_context.hpp"

namespace velmora::shell {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMostDefaultIoThreads = 2;
// Enough for a few answers and reads when the process has no memory left.
constexpr std::size_t kSpareMemoryBytes = 1024 * 1024;
// How many of the listener's pauses (platform::kAcceptExhaustedPause each)
// a connection waits for the spare memory to come back before it is taken
// without it: smaller allocations may still succeed.
constexpr int kMostPausesForSpare = 20;

// BridgeOptions::io_threads when it is 0: fewer threads than processors, so
// that the loop thread, the workers and the pages' own processes keep one.
std::size_t default_io_threads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(processors, 1)) - 1, 1, kMostDefaultIoThreads);
}

}  // namespace

struct WebBridge::Running {
  // Declared first so it is destroyed last: the io context's destructor
  // frees the handlers still queued, and with them connections that refer
  // to the server context.
  std::optional<bridge::ServerContext> server;
  // One io context, one readiness loop, run by every io thread: a ready
  // connection is taken by whichever thread is free, so a thread off the
  // processor holds up only the connection it was serving (with a loop of
  // its own per thread, every connection of that thread waited for it:
  // under load the slowest calls waited a whole time slice of the busy
  // program it shared its processor with). Each connection's handlers go
  // through a strand of its own, so they never run at once and run in the
  // order they were posted.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // The listener's handlers and its pause, one at a time.
  asio::strand<asio::io_context::executor_type> listener;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  platform::SpareDescriptor spare;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::string origin;
  // What runs below this process: the port is kept from its children while
  // the bridge listens, and its sandboxes are refused at every accept.
  platform::ProcessTree& tree;
  // The listener found no memory to wait for the next connection, nor to
  // pause before trying again (accept_next).
  std::atomic<bool> accept_stalled = false;
  // The pauses made in a row for want of the spare memory (accept_one); on
  // the listener's strand only.
  int pauses_for_spare = 0;
  // The connections whose peer is being judged off the io threads; after
  // the io context, so that it goes first.
  bridge::PeersJudgedApart judged_apart{listener, [this](tcp::socket socket) {
    Taken taken = decide(std::move(socket), AcceptAfter::goes_on);
    start_session(taken);
  }};

  Running(std::size_t threads_wanted, platform::ProcessTree& process_tree)
      : io(static_cast<int>(threads_wanted)),
        work(asio::make_work_guard(io)),
        listener(asio::make_strand(io)),
        acceptor(listener),
        pause(listener),
        tree(process_tree) {
    // Makes the context's reactor (its epoll and wake-up descriptors) now:
    // made lazily, it would first be needed by a connection, which may come
    // when the process is out of descriptors.
    asio::steady_timer reactor_now(io);
  }

  // The executor of a new connection: a strand of its own.
  asio::any_io_executor connection_executor() { return asio::make_strand(io); }

  // Waits for the next connection. Without the memory for the wait, tries
  // again after a pause: a listener that stopped here would leave every
  // page's connection waiting unaccepted for good.
  void accept_next() {
    try {
      accept_one();
    } catch (const std::exception&) {
      server->spare_memory->release();
      try {
        pause_then_accept(ENOMEM);
      } catch (const std::exception&) {
        // Not even the pause's wait could be made: the next connection to
        // end, giving its memory back, starts the listener again.
        accept_stalled = true;
      }
    }
  }

  // From any io thread, once a connection has ended.
  void resume_accepting() {
    if (!accept_stalled.exchange(false)) return;
    try {
      asio::post(acceptor.get_executor(), [this] { accept_next(); });
    } catch (const std::exception&) {
      accept_stalled = true;
    }
  }

  void pause_then_accept(int code) {
    pause.expires_after(platform::accept_retry_pause(code));
    pause.async_wait([this](boost::system::error_code waited) {
      if (waited != asio::error::operation_aborted) accept_next();
    });
  }

  // A connection is taken while the spare memory is held: its session then
  // has memory, given back for it if need be (start_http_session), to
  // answer it at least busy. Without it the connection waits in the listen
  // queue for memory to come back (taken, it could only be closed unserved),
  // up to kMostPausesForSpare pauses.
  void accept_one() {
    if (server->spare_memory->restore()) {
      pauses_for_spare = 0;
    } else if (pauses_for_spare < kMostPausesForSpare) {
      ++pauses_for_spare;
      return pause_then_accept(ENOMEM);
    }
    acceptor.async_accept(connection_executor(), [this](boost::system::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        // A failed step elsewhere may have given the spare up meanwhile.
        (void)server->spare_memory->restore();
        // Asio accepts without close-on-exec; no child may inherit a page's connection.
        platform::mark_close_on_exec(socket.native_handle());
        if (take(std::move(socket))) accept_next();
        return;
      }
      // Out of descriptors the waiting connection keeps the listener ready,
      // so accepting again at once would spin. Serve it on the spare
      // descriptor; without a spare to give, pause first.
      const int code = error.category() == asio::error::get_system_category() ? error.value() : 0;
      if (!platform::is_descriptor_exhaustion(code) || serve_on_spare()) return accept_next();
      pause_then_accept(code);
    });
  }

  // Whether a session started near the descriptor limit holds the listener
  // until a connection ends: only one started from the accept itself may,
  // as a peer judged apart comes while the next accept already waits.
  enum class AcceptAfter { may_wait, goes_on };

  // What the listener decided of a connection it took, on its strand.
  struct Taken {
    tcp::socket socket;
    bridge::SessionLength length;
    bool holds_listener;  // the listener takes the next connection once one has ended
  };

  // On the listener's strand, for a connection about to be served.
  Taken decide(tcp::socket socket, AcceptAfter after) {
    // Near the descriptor limit, what is left is for the work of the calls
    // taken (a store's files): this connection is served one request, and
    // the next is taken once a connection has ended (resume_accepting), so
    // the waiting ones are served in turn and none of their calls fails at
    // a store's open.
    const bool running_short = platform::descriptors_running_short();
    const bool holds_listener = running_short && after == AcceptAfter::may_wait;
    if (holds_listener) accept_stalled = true;
    // The spare was given up earlier while the process was at its limit.
    // Until it is back, this connection stands in for it: one request.
    const auto length = spare.restore() && !running_short ? bridge::SessionLength::keep_alive
                                                           : bridge::SessionLength::one_request;
    return {std::move(socket), length, holds_listener};
  }

  // On the listener's strand, for a connection it has just accepted. False
  // when the listener takes no further connection until one has ended.
  bool take(tcp::socket socket) {
    const auto executor = socket.get_executor();
    Taken taken = decide(std::move(socket), AcceptAfter::may_wait);
    const bool goes_on = !taken.holds_listener;
    // Alone, the connection is judged and started here: a hand-over to
    // another io thread costs more than its judgment. When others wait
    // behind it, its peer's judgment (a netlink question while a sandbox
    // runs) and its session's start go to its own strand, so that
    // connections that come at once are judged side by side on the io
    // threads while the listener goes on to the next accept.
    if (!another_connection_waits()) {
      judge(taken);
      return goes_on;
    }
    auto judge_there = [this, taken = std::move(taken)]() mutable { judge(taken); };
    try {
      asio::post(executor, std::move(judge_there));
    } catch (const std::exception&) {
      // No memory for the hand-over: judged here (a connection already
      // handed over is closed unserved, and judged as gone).
      judge_there();
    }
    return goes_on;
  }

  bool another_connection_waits() {
    pollfd listen_queue{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&listen_queue, 1, 0) == 1 && (listen_queue.revents & POLLIN) != 0;
  }

  // On the connection's strand, or the listener's for a connection that
  // came alone. A child of ours never gets anything done here, whatever it
  // knows.
  void judge(Taken& taken) {
    switch (platform::quick_peer_verdict(tree.sandboxes(), taken.socket.native_handle())) {
      case platform::PeerVerdict::served:
        return start_session(taken);
      case platform::PeerVerdict::refused:
        break;  // closed with its socket
      case platform::PeerVerdict::ask_apart:
        try {
          asio::post(listener, [this, socket = std::move(taken.socket)]() mutable {
            judged_apart.judge(std::move(socket), tree.sandboxes());
          });
        } catch (const std::exception&) {
          // No memory for the judgment: the connection is closed unserved.
        }
        break;
    }
    // Held for a session that never started.
    if (taken.holds_listener) resume_accepting();
  }

  void start_session(Taken& taken) {
    try {
      bridge::start_http_session(std::move(taken.socket), *server, taken.length);
    } catch (const std::exception&) {
      // Not even the spare memory made room for the session: this
      // connection is closed unserved, and a listener it held goes on
      // after a pause (unless a connection's end has taken it up again).
      if (taken.holds_listener && accept_stalled.exchange(false)) pause_on_listener(EMFILE);
    }
  }

  // pause_then_accept from any thread.
  void pause_on_listener(int code) {
    try {
      asio::post(listener, [this, code] {
        try {
          pause_then_accept(code);
        } catch (const std::exception&) {
          accept_stalled = true;
        }
      });
    } catch (const std::exception&) {
      // The next connection to end starts the listener again.
      accept_stalled = true;
    }
  }

  // Takes one waiting connection on the spare descriptor and serves it one
  // request (a page load works at the limit); the spare is taken back at an
  // accept after that connection has closed. False when there was no spare
  // or no connection to take.
  bool serve_on_spare() {
    // The spare may be free only now: the connection it served last has
    // just closed. Taken back and given up here, the next waiting
    // connection is served without a pause.
    if (!spare.held() && !spare.restore()) return false;
    (void)spare.release();
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      spare.restore();
      return false;
    }
    // Judged on the listener's strand: at the descriptor limit the
    // connection is served one request, and nothing else waits for it.
    if (platform::peer_is_sandboxed(tree.sandboxes(), fd)) {
      ::close(fd);
      spare.restore();
      return true;
    }
    tcp::socket socket(connection_executor());
    boost::system::error_code assigned;
    socket.assign(tcp::v4(), fd, assigned);
    if (assigned) {
      ::close(fd);
      spare.restore();
      return false;
    }
    try {
      bridge::start_http_session(std::move(socket), *server, bridge::SessionLength::one_request);
    } catch (const std::exception&) {
      // Not even the spare memory made room for the session: the
      // connection is closed unserved.
    }
    return true;
  }

};

WebBridge::WebBridge(platform::ProcessTree& tree) : tree_(tree) {}
WebBridge::~WebBridge() { stop(); }

core::Result<void> WebBridge::start(BridgeHost& host, BridgeOptions options) {
  if (running_) return core::fail("the web bridge is already running");
  if (options.token.empty()) options.token = core::os_random().hex(kTokenBytes);
  if (options.io_threads == 0) options.io_threads = default_io_threads();

  std::unique_ptr<Running> running;
  try {
    running = std::make_unique<Running>(options.io_threads, tree_);
  } catch (const std::system_error& failure) {
    // Out of descriptors for the io context's reactor.
    return core::fail(std::string("could not start the web bridge: ") + failure.what());
  }
  // Loopback only: the bridge is for pages on this machine and nothing else.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  boost::system::error_code error;
  running->acceptor.open(endpoint.protocol(), error);
  if (!error) platform::mark_close_on_exec(running->acceptor.native_handle());
  if (!error) running->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) running->acceptor.bind(endpoint, error);
  if (!error) running->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return core::fail("could not listen on 127.0.0.1:" + std::to_string(options.port) + ": " + error.message());

  running->port = running->acceptor.local_endpoint().port();
  running->tree.kept().keep_port(running->port);
  running->origin = "http://127.0.0.1:" + std::to_string(running->port);
  auto registry = std::make_shared<bridge::ConnectionRegistry>(options.max_connections);
  bridge::RequestGuard guard(running->port, options.token);
  const std::size_t thread_count = options.io_threads;
  auto budget = bridge::BodyBudget::create(options.max_call_memory_bytes, options.small_call_memory_bytes);
  running->server.emplace(
      bridge::ServerContext{host, std::move(options), std::move(guard), std::move(registry), std::move(budget),
                            [raw = running.get()] { raw->resume_accepting(); },
                            std::make_shared<bridge::SpareMemory>(kSpareMemoryBytes)});

  running->accept_next();
  try {
    for (std::size_t i = 0; i < thread_count; ++i) {
      running->threads.emplace_back([io = &running->io] { bridge::run_io_thread(*io); });
    }
  } catch (const std::system_error& failure) {
    running_ = std::move(running);  // stop() joins the threads already started
    stop();
    return core::fail(std::string("could not start the web bridge's threads: ") + failure.what());
  }
  running_ = std::move(running);
  return {};
}

void WebBridge::stop() {
  if (!running_) return;
  // From here on nothing from outside reaches a connection ...
  std::vector<std::shared_ptr<bridge::Connection>> connections = running_->server->registry->shut();
  // ... and no handler runs once the threads are joined.
  running_->pause.cancel();
  running_->io.stop();
  for (std::thread& thread : running_->threads) thread.join();
  for (auto& connection : connections) connection->release_host();
  connections.clear();
  running_->tree.kept().release_port(running_->port);
  running_.reset();
}

bool WebBridge::running() const { return running_ != nullptr; }

std::uint16_t WebBridge::port() const { return running_ ? running_->port : 0; }

const std::string& WebBridge::token() const {
  static const std::string none;
  return running_ ? running_->server->options.token : none;
}

std::string WebBridge::origin() const { return running_ ? running_->origin : std::string(); }

std::string WebBridge::page_url(std::string_view window_label, std::string_view page) const {
  if (page.starts_with('/')) page.remove_prefix(1);
  const std::size_t hash = page.find('#');
  const std::string_view path = page.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : page.substr(hash);
  std::string url = origin();
  url += '/';
  url += path;
  url += path.find('?') == std::string_view::npos ? '?' : '&';
  url += "window=" + core::percent_encode(window_label, core::PercentEncodeSet::component);
  url += "&token=" + core::percent_encode(token(), core::PercentEncodeSet::component);
  url += fragment;
  return url;
}

}  // namespace velmora::shell
