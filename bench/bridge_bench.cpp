// A large call through the web bridge against the same bytes sent to a bare
// loopback HTTP server that only reads them. Each benchmark prints its own
// time; BM_BridgeInvokeRatio runs both in turn and reports the ratio
// (bridge / bare) as the counter "ratio" (target: at most 2).
//
// BM_JsonCallPeakMemory sends one JSON call of small values and reports how
// far the process's peak resident size grew, against the body's size.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/embedded_frontend_assets.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/web_bridge.hpp"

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

double seconds_of(auto&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_BareEcho50MiB(benchmark::State& state) {
  BareServer server;
  const std::string body(kLargeBody, 'x');
  const std::string head = request_head("/echo", server.port(), "application/octet-stream", body.size());
  for (auto _ : state) round_trip(server.port(), head, body);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BareEcho50MiB)->Unit(benchmark::kMillisecond);

void BM_BridgeInvoke50MiB(benchmark::State& state) {
  Bridge running;
  const std::string body(kLargeBody, 'x');
  const std::uint16_t port = running.bridge.port();
  const std::string head = request_head("/__velmora/invoke/size?window=main", port, "application/octet-stream", body.size());
  for (auto _ : state) round_trip(port, head, body);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BridgeInvoke50MiB)->Unit(benchmark::kMillisecond);

// Both in the same iteration, so the machine's load at the time weighs on both alike.
void BM_BridgeInvokeRatio(benchmark::State& state) {
  BareServer bare;
  Bridge running;
  const std::string body(kLargeBody, 'x');
  const std::string bare_head = request_head("/echo", bare.port(), "application/octet-stream", body.size());
  const std::string bridge_head =
      request_head("/__velmora/invoke/size?window=main", running.bridge.port(), "application/octet-stream", body.size());
  double bare_seconds = 0;
  double bridge_seconds = 0;
  for (auto _ : state) {
    bare_seconds += seconds_of([&] { round_trip(bare.port(), bare_head, body); });
    bridge_seconds += seconds_of([&] { round_trip(running.bridge.port(), bridge_head, body); });
  }
  state.counters["bare_ms"] = 1000 * bare_seconds / static_cast<double>(state.iterations());
  state.counters["bridge_ms"] = 1000 * bridge_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = bridge_seconds / bare_seconds;
}
BENCHMARK(BM_BridgeInvokeRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A JSON array of small numbers, `bytes` long.
std::string small_values_json(std::size_t bytes) {
  std::string body = "{\"values\":[";
  while (body.size() + 3 < bytes) body += "1,";
  body += "1]}";
  return body;
}

// One JSON call of `state.range(0)` MiB; reports its status and the growth of
// the peak resident size. Run each size in its own process (--benchmark_filter)
// for a clean peak: the first run that grows the peak is the one measured.
void BM_JsonCallPeakMemory(benchmark::State& state) {
  Bridge running;
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const std::string body = small_values_json(bytes);
  const std::uint16_t port = running.bridge.port();
  const std::string head = request_head("/__velmora/invoke/size?window=main", port, "application/json", body.size());
  const long before = peak_resident_kib();
  std::string status;
  for (auto _ : state) {
    const int fd = connect_loopback(port);
    send_all(fd, head);
    try {
      send_all(fd, body);
    } catch (const std::runtime_error&) {
      // Refused from its head: the bridge stops reading.
    }
    status = read_to_end(fd).substr(9, 3);
    close(fd);
  }
  state.counters["status"] = std::stod(status);
  state.counters["peak_growth_mib"] = static_cast<double>(peak_resident_kib() - before) / 1024.0;
  state.counters["body_mib"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_JsonCallPeakMemory)->Arg(64)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
