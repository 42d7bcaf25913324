// A large call through the web bridge against the same bytes sent to a bare
// loopback HTTP server that only reads them, alternated round by round; the
// run ends with the median ratio bridge / bare (target: at most 2).
//
// Small calls over keep-alive connections, from 1 and from 16 clients at
// once: the bridge answering each call on an event-loop thread, as an inline
// command does, against an echo server that makes two hand-offs (connection
// thread to a loop thread and back) before it answers (target: at most 1.3).
// The bridge writes a short answer from the loop thread itself; as a
// yardstick, the same echo writing its answer from the loop thread too.
//
// BM_JsonCallPeakMemory sends one JSON call and reports how far the process's
// peak resident size grew, against the limit a JSON call's memory has.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/embedded_frontend_assets.hpp"
#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "shell/event_loop.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/web_bridge.hpp"
#include "support/peak_resident.hpp"
#include "support/ratio_report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kLargeBody = std::size_t{50} * 1024 * 1024;

// Answers every call with the size of what arrived.
class SizingHost final : public velmora::shell::BridgeHost {
 public:
  const velmora::context::FrontendAssetTable& frontend_assets() const override {
    return velmora::context::embedded_frontend_assets();
  }
  void dispatch(velmora::shell::IncomingCall call) override {
    std::size_t size = 0;
    if (const auto* raw = std::get_if<velmora::shell::RawBody>(&call.payload)) size = raw->size();
    else if (const auto* json = std::get_if<velmora::core::Json>(&call.payload)) size = json->size();
    call.answer(true, velmora::core::Json(size));
    // As the command dispatcher does once a command has run.
    if (auto* json = std::get_if<velmora::core::Json>(&call.payload)) velmora::core::release_json(*json);
  }
  velmora::shell::Subscription subscribe_events(std::string, std::function<void(const velmora::shell::PageMessage&)>) override {
    return {};
  }
  std::uint64_t open_channel(std::function<void(const velmora::shell::PageMessage&)>) override { return 0; }
  void close_channel(std::uint64_t) override {}
};

int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect failed");
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until the peer closes; the answers here are small and end the connection.
std::string read_to_end(int fd) {
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

// One request on a fresh connection; the answer's status line must be 200.
void round_trip(std::uint16_t port, const std::string& head, const std::string& body) {
  const int fd = connect_loopback(port);
  send_all(fd, head);
  send_all(fd, body);
  const std::string answer = read_to_end(fd);
  close(fd);
  if (!answer.starts_with("HTTP/1.1 200")) throw std::runtime_error("unexpected answer: " + answer.substr(0, 200));
}

std::string request_head(std::string_view target, std::uint16_t port, std::string_view type, std::size_t length) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nVelmora-Token: " + std::string(kToken) + "\r\nContent-Type: " + std::string(type) +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The floor: a server that reads the head, then the body in large reads, and
// answers with the size. One connection at a time, on its own thread.
class BareServer {
 public:
  BareServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the bare server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BareServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    std::string buffer(1 << 20, '\0');
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      std::size_t body_seen = 0;
      std::size_t length = 0;
      bool in_body = false;
      for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
        if (!in_body) {
          head.append(buffer.data(), static_cast<std::size_t>(n));
          const std::size_t end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          const std::size_t at = head.find("Content-Length: ");
          length = std::stoull(head.substr(at + 16));
          body_seen = head.size() - end - 4;
          in_body = true;
        } else {
          body_seen += static_cast<std::size_t>(n);
        }
        if (body_seen >= length) break;
      }
      const std::string size = std::to_string(body_seen);
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size.size()) + "\r\nConnection: close\r\n\r\n" + size);
      close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

struct Bridge {
  SizingHost host;
  velmora::shell::WebBridge bridge;
  Bridge() {
    velmora::shell::BridgeOptions options;
    options.token = std::string(kToken);
    if (!bridge.start(host, options)) throw std::runtime_error("the bridge cannot start");
  }
};

// The bridge's call and the bare server's, alternated round by round.
velmora::bench::Sides large_call_sides() {
  struct Servers {
    BareServer bare;
    Bridge running;
    std::string body = std::string(kLargeBody, 'x');
  };
  auto servers = std::make_shared<Servers>();
  const std::string bare_head = request_head("/echo", servers->bare.port(), "application/octet-stream", kLargeBody);
  const std::string bridge_head = request_head("/__velmora/invoke/size?window=main", servers->running.bridge.port(),
                                               "application/octet-stream", kLargeBody);
  return {[servers, bridge_head] { round_trip(servers->running.bridge.port(), bridge_head, servers->body); },
          [servers, bare_head] { round_trip(servers->bare.port(), bare_head, servers->body); }};
}

// The event loop of the program, on its own thread: where inline commands run.
struct LoopThread {
  velmora::shell::EventLoop loop{velmora::core::system_clock()};
  std::thread thread{[this] { loop.run(); }};
  ~LoopThread() {
    loop.stop();
    thread.join();
  }
};

// Answers every call on the loop thread with a short string, as an inline
// command such as get_shortcut does.
class LoopHost final : public velmora::shell::BridgeHost {
 public:
  explicit LoopHost(velmora::shell::EventLoop& loop) : loop_(loop) {}
  const velmora::context::FrontendAssetTable& frontend_assets() const override {
    return velmora::context::embedded_frontend_assets();
  }
  void dispatch(velmora::shell::IncomingCall call) override {
    loop_.post([answer = std::move(call.answer)] { answer(true, velmora::core::Json("CmdOrCtrl+K")); });
  }
  velmora::shell::Subscription subscribe_events(std::string, std::function<void(const velmora::shell::PageMessage&)>) override {
    return {};
  }
  std::uint64_t open_channel(std::function<void(const velmora::shell::PageMessage&)>) override { return 0; }
  void close_channel(std::uint64_t) override {}

 private:
  velmora::shell::EventLoop& loop_;
};

// Reads one HTTP message (head, then a body of Content-Length bytes) from
// `fd` into `message`; `pending` keeps what arrived past it. False when the
// peer closed.
bool read_message(int fd, std::string& pending, std::string& message) {
  char chunk[4096];
  std::size_t end = std::string::npos;
  std::size_t total = 0;
  while (true) {
    if (end == std::string::npos && (end = pending.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t at = pending.find("Content-Length: ");
      const std::size_t length = at < end ? std::stoull(pending.substr(at + 16, 20)) : 0;
      total = end + 4 + length;
    }
    if (end != std::string::npos && pending.size() >= total) break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  message.assign(pending, 0, total);
  pending.erase(0, total);
  return true;
}

// Where the echo writes its answer: on the connection's thread once the loop
// has handed it back, or on the loop thread, which then hands the
// connection back to its thread.
enum class EchoWriter { ConnectionThread, LoopThread };

// The floor of a small call: an HTTP server with a thread per keep-alive
// connection that, per request, hands the request to the loop thread and
// waits for the loop to hand it back.
class HandOffEchoServer {
 public:
  HandOffEchoServer(velmora::shell::EventLoop& loop, EchoWriter writer) : loop_(loop), writer_(writer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the echo server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~HandOffEchoServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (const int fd : connections_) shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_all() {
    for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::mutex mutex;
    std::condition_variable handed_back;
    std::string pending, request, answer;
    while (read_message(fd, pending, request)) {
      bool answered = false;
      loop_.post([&] {
        if (writer_ == EchoWriter::LoopThread) write_answer(fd, "\"CmdOrCtrl+K\"");
        {
          std::lock_guard lock(mutex);
          answer = "\"CmdOrCtrl+K\"";
          answered = true;
        }
        handed_back.notify_one();
      });
      std::unique_lock lock(mutex);
      handed_back.wait(lock, [&] { return answered; });
      if (writer_ == EchoWriter::ConnectionThread) write_answer(fd, answer);
    }
    close(fd);
  }

  static void write_answer(int fd, const std::string& answer) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                 "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
                 "X-Frame-Options: DENY\r\nContent-Length: " +
                     std::to_string(answer.size()) + "\r\n\r\n" + answer);
  }

  velmora::shell::EventLoop& loop_;
  const EchoWriter writer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::list<std::thread> threads_;
};

// `count` keep-alive connections to one server; a call sends one request on
// each, so that all are in flight at once, then reads every answer.
class KeepAliveClients {
 public:
  KeepAliveClients(std::uint16_t port, std::string request, int count) : request_(std::move(request)) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_loopback(port);
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connections_.push_back({fd, {}});
    }
  }
  ~KeepAliveClients() {
    for (const auto& connection : connections_) close(connection.fd);
  }
  KeepAliveClients(const KeepAliveClients&) = delete;
  KeepAliveClients& operator=(const KeepAliveClients&) = delete;

  void call() {
    for (const auto& connection : connections_) send_all(connection.fd, request_);
    for (auto& connection : connections_) {
      if (!read_message(connection.fd, connection.pending, answer_)) throw std::runtime_error("the server closed");
      if (!answer_.starts_with("HTTP/1.1 200") || !answer_.ends_with("\"CmdOrCtrl+K\"")) {
        throw std::runtime_error("unexpected answer: " + answer_.substr(0, 200));
      }
    }
  }

 private:
  struct Connection {
    int fd;
    std::string pending;
  };
  std::string request_;
  std::vector<Connection> connections_;
  std::string answer_;
};

std::string small_call(std::uint16_t port) {
  return "POST /__velmora/invoke/get_shortcut?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nVelmora-Token: " + std::string(kToken) +
         "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
}

// The bridge's small call and the echo's, each from `clients` connections.
velmora::bench::Sides small_call_sides(int clients, EchoWriter writer) {
  struct Servers {
    explicit Servers(EchoWriter writer) : echo(loop.loop, writer) {}
    LoopThread loop;
    LoopHost host{loop.loop};
    velmora::shell::WebBridge bridge;
    HandOffEchoServer echo;
    std::optional<KeepAliveClients> to_bridge, to_echo;
  };
  auto servers = std::make_shared<Servers>(writer);
  velmora::shell::BridgeOptions options;
  options.token = std::string(kToken);
  if (!servers->bridge.start(servers->host, options)) throw std::runtime_error("the bridge cannot start");
  servers->to_bridge.emplace(servers->bridge.port(), small_call(servers->bridge.port()), clients);
  servers->to_echo.emplace(servers->echo.port(), small_call(servers->echo.port()), clients);
  return {[servers] { servers->to_bridge->call(); }, [servers] { servers->to_echo->call(); }};
}

const velmora::bench::Comparison kComparisons[] = {
    {"50 MiB call", "bare loopback HTTP server", large_call_sides, 2.0},
    {"small call, 1 client", "echo with two hand-offs", [] { return small_call_sides(1, EchoWriter::ConnectionThread); }, 1.3, /*new_sides_each_round=*/true},
    {"small calls, 16 clients", "echo with two hand-offs", [] { return small_call_sides(16, EchoWriter::ConnectionThread); }, 1.3, /*new_sides_each_round=*/true},
    {"small call, 1 client (yardstick)", "echo writing from its loop", [] { return small_call_sides(1, EchoWriter::LoopThread); }, 0, /*new_sides_each_round=*/true},
    {"small calls, 16 clients (yardstick)", "echo writing from its loop", [] { return small_call_sides(16, EchoWriter::LoopThread); }, 0, /*new_sides_each_round=*/true},
};

using velmora::bench::clear_peak_resident;
using velmora::bench::peak_resident_mib;

enum JsonShape : std::int64_t { SmallValues, OneString };

// A JSON document `bytes` long: an array of small numbers, the costliest
// common shape (8 bytes of values per byte), or one long string (1 per byte).
std::string json_of_shape(JsonShape shape, std::size_t bytes) {
  std::string body;
  body.reserve(bytes);
  if (shape == OneString) {
    body = "{\"text\":\"";
    body.append(bytes - body.size() - 2, 'x');
    body += "\"}";
    return body;
  }
  body = "{\"values\":[";
  while (body.size() + 3 < bytes) body += "1,";
  body += "1]}";
  return body;
}

// One JSON call of range(0) MiB (plus range(2) bytes) in the shape range(1);
// reports its status and the growth of the peak resident size against the
// bound a JSON call has: its body limit and its parsed-value limit.
void BM_JsonCallPeakMemory(benchmark::State& state) {
  Bridge running;
  const velmora::shell::BridgeOptions limits;
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024 + static_cast<std::size_t>(state.range(2));
  const std::string body = json_of_shape(static_cast<JsonShape>(state.range(1)), bytes);
  const std::uint16_t port = running.bridge.port();
  const std::string head = request_head("/__velmora/invoke/size?window=main", port, "application/json", body.size());
  std::string status;
  double growth = 0;
  for (auto _ : state) {
    clear_peak_resident();
    const double before = peak_resident_mib();
    const int fd = connect_loopback(port);
    send_all(fd, head);
    try {
      send_all(fd, body);
    } catch (const std::runtime_error&) {
      // Refused from its head: the bridge stops reading.
    }
    status = read_to_end(fd).substr(9, 3);
    close(fd);
    growth = peak_resident_mib() - before;
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["status"] = std::stod(status);
  state.counters["body_mib"] = static_cast<double>(body.size()) / kMiB;
  state.counters["peak_growth_mib"] = growth;
  state.counters["limit_mib"] = static_cast<double>(limits.max_json_body_bytes + limits.max_json_value_bytes) / kMiB;
}
// 64 MiB of small values is refused once its parsed form reaches the value
// limit; 64 MiB of text and 16 MiB of small values are answered; one byte
// past the body limit is refused from the head, before the body is read.
BENCHMARK(BM_JsonCallPeakMemory)
    ->Args({64, SmallValues, 0})
    ->Args({64, OneString, 0})
    ->Args({16, SmallValues, 0})
    ->Args({64, SmallValues, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return velmora::bench::run_with_ratios(argc, argv, kComparisons); }
