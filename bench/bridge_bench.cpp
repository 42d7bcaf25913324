// A large call through the web bridge against the same bytes sent to a bare
// loopback HTTP server that only reads them, alternated round by round; the
// run ends with the median ratio bridge / bare (target: at most 2).
//
// Small calls over keep-alive connections, from 1 and from 16 clients
// calling one after another: the bridge answering each call as loop work,
// routed as an inline command is, against an echo server of plain sockets
// (bridge_echo_floor.hpp: one epoll loop for every connection, one worker
// thread running the calls one at a time, each request handed to it and
// its answer written by it, or handed back when the socket would block). Figures: the median latency (targets: at most 1.3
// for one client, 1.5 for 16) and, for 16 clients, the 99th percentile (at
// most 2) and the seconds per call over all of them, the inverse of the
// throughput (at most 1.2).
//
// BM_SmallCallHops traces the 16 clients' calls on both sides, hop by hop
// (request read, loop work begun, answer handed over, answer received), and
// prints each hop's percentiles and the context switches a call.
//
// BM_JsonCallPeakMemory sends one JSON call and reports how far the process's
// peak resident size grew, against the limit a JSON call's memory has.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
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
#include "bridge_echo_floor.hpp"
#include "bridge_hops.hpp"
#include "support/peak_resident.hpp"
#include "support/program_tree.hpp"
#include "support/ratio_report.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using velmora::bench::HopSlot;
using velmora::bench::HopTrace;
using velmora::bench::hop_trace;
using velmora::bench::kShortAnswer;
using velmora::bench::now_ns;

std::int64_t ns_of(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kLargeBody = std::size_t{50} * 1024 * 1024;

// Answers every call with the size of what arrived.
class SizingHost final : public velmora::shell::BridgeHost {
 public:
  const velmora::context::FrontendAssetTable& frontend_assets() const override {
    return velmora::context::embedded_frontend_assets();
  }
  void dispatch(velmora::shell::IncomingCall&& call) override {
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
  velmora::shell::WebBridge bridge{velmora::bench::program_tree()};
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

// Answers every call as loop work with a short string, as an inline command
// such as get_shortcut is answered: routed as the command router routes a
// call from the bridge (run on the calling io thread while the loop is idle,
// else posted to the loop).
// With `always_post`, every call is posted to the loop, as before calls
// could run on the io thread: a yardstick of what that saves.
class LoopHost final : public velmora::shell::BridgeHost {
 public:
  LoopHost(velmora::shell::EventLoop& loop, bool always_post) : loop_(loop), always_post_(always_post) {}
  const velmora::context::FrontendAssetTable& frontend_assets() const override {
    return velmora::context::embedded_frontend_assets();
  }
  void dispatch(velmora::shell::IncomingCall&& call) override {
    HopSlot* slot = nullptr;
    if (hop_trace != nullptr) {
      const velmora::core::Json* client = velmora::core::json_find(std::get<velmora::core::Json>(call.payload), "c");
      slot = &hop_trace->slots.at(client->get<std::size_t>());
      slot->read = now_ns();
      slot->reader = gettid();
    }
    velmora::shell::Task task = [answer = std::move(call.answer), slot,
                                 io_thread = std::this_thread::get_id()]() mutable {
      if (slot != nullptr) {
        slot->run = now_ns();
        slot->runner = gettid();
        slot->on_io_thread = std::this_thread::get_id() == io_thread;
      }
      const velmora::core::Json value("CmdOrCtrl+K");
      // Before the answer is handed over: after it, the client may have it.
      if (slot != nullptr) slot->answered = now_ns();
      answer(true, value);
    };
    if (call.may_run_on_caller && !always_post_) {
      loop_.run_here_or_post(std::move(task));
    } else {
      loop_.post(std::move(task));
    }
  }
  velmora::shell::Subscription subscribe_events(std::string, std::function<void(const velmora::shell::PageMessage&)>) override {
    return {};
  }
  std::uint64_t open_channel(std::function<void(const velmora::shell::PageMessage&)>) override { return 0; }
  void close_channel(std::uint64_t) override {}

 private:
  velmora::shell::EventLoop& loop_;
  const bool always_post_;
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

// A small call; with a hop trace, its body names the calling client.
std::string small_call(std::uint16_t port, int client = -1) {
  const std::string body = client < 0 ? "{}" : "{\"c\":" + std::to_string(client) + "}";
  return "POST /__velmora/invoke/get_shortcut?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nVelmora-Token: " + std::string(kToken) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The whole answer (head and body) to one small call on a fresh connection.
std::string small_call_answer(std::uint16_t port) {
  const int fd = connect_loopback(port);
  std::string pending, answer;
  send_all(fd, small_call(port));
  const bool answered = read_message(fd, pending, answer);
  close(fd);
  if (!answered) throw std::runtime_error("a small call was not answered");
  return answer;
}

// What `clients` keep-alive connections calling one after another for a
// while saw: every call's latency, and how many calls were answered.
// One traced call's instants, in nanoseconds from its sending.
struct CallHops {
  std::int64_t read, run, answered, woken, received;
  bool on_io_thread;
  pid_t reader, runner;
};

struct ClientRun {
  std::vector<double> latencies;
  double seconds = 0;
  std::vector<CallHops> hops;  // with a hop trace only
};

// `clients` threads, each on a keep-alive connection of its own to `port`,
// each sending a call as soon as its last one was answered, for `seconds`.
ClientRun run_clients(std::uint16_t port, int clients, double seconds) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    fds.push_back(connect_loopback(port));
    const int one = 1;
    setsockopt(fds.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::vector<std::vector<double>> per_client(static_cast<std::size_t>(clients));
  std::vector<std::vector<CallHops>> hops_per_client(static_cast<std::size_t>(clients));
  std::atomic<bool> failed = false;
  std::latch ready(clients + 1);
  const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      std::string pending, answer;
      const std::string request = small_call(port, hop_trace != nullptr ? i : -1);
      auto& latencies = per_client[static_cast<std::size_t>(i)];
      latencies.reserve(1 << 16);
      auto& hops = hops_per_client[static_cast<std::size_t>(i)];
      if (hop_trace != nullptr) hops.reserve(1 << 16);
      ready.arrive_and_wait();
      const auto until = start + length;
      try {
        // At least one call each, however late a busy machine ran this thread.
        for (auto sent = Clock::now();; sent = Clock::now()) {
          send_all(fds[static_cast<std::size_t>(i)], request);
          if (!read_message(fds[static_cast<std::size_t>(i)], pending, answer)) throw std::runtime_error("closed");
          const auto answered = Clock::now();
          latencies.push_back(std::chrono::duration<double>(answered - sent).count());
          if (hop_trace != nullptr) {
            const HopSlot& slot = hop_trace->slots[static_cast<std::size_t>(i)];
            const std::int64_t at = ns_of(sent.time_since_epoch());
            hops.push_back({slot.read - at, slot.run - at, slot.answered - at, slot.woken - at, ns_of(answered - sent),
                            slot.on_io_thread, slot.reader, slot.runner});
          }
          if (!answer.starts_with("HTTP/1.1 200") || !answer.ends_with(kShortAnswer)) throw std::runtime_error("answer");
          if (answered >= until) break;
        }
      } catch (const std::exception&) {
        failed = true;
      }
    });
  }
  start = Clock::now();
  ready.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  ClientRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const int fd : fds) close(fd);
  if (failed) throw std::runtime_error("a small call failed");
  for (auto& latencies : per_client) run.latencies.insert(run.latencies.end(), latencies.begin(), latencies.end());
  for (auto& hops : hops_per_client) run.hops.insert(run.hops.end(), hops.begin(), hops.end());
  if (run.latencies.empty()) throw std::runtime_error("no call was answered");
  return run;
}

// A figure of a run of small calls: the median or the 99th percentile of the
// latencies, or the seconds per call over all clients (the inverse of the
// throughput).
enum class Figure { MedianLatency, P99Latency, SecondsPerCall };

double figure_of(const ClientRun& run, Figure figure) {
  if (figure == Figure::MedianLatency) return velmora::bench::quantile(run.latencies, 0.5);
  if (figure == Figure::P99Latency) return velmora::bench::quantile(run.latencies, 0.99);
  return run.seconds / static_cast<double>(run.latencies.size());
}

// The bridge and the echo floor, new for every round (so that the median
// is taken over many placements of their threads), each called from
// `clients` connections.
// The bridge on a loop thread of its own and the echo floor, both started.
struct SmallCallServers {
  explicit SmallCallServers(bool always_post, std::size_t io_threads = velmora::shell::BridgeOptions{}.io_threads)
      : host(loop.loop, always_post) {
    velmora::shell::BridgeOptions options;
    options.token = std::string(kToken);
    options.io_threads = io_threads;
    if (!bridge.start(host, options)) throw std::runtime_error("the bridge cannot start");
    // Both sides do the same work: they read the same request (but for the
    // port in its Host) and must write the same answer, byte for byte.
    if (small_call_answer(bridge.port()) != small_call_answer(echo.port())) {
      throw std::runtime_error("the bridge and the echo floor answer a small call differently");
    }
  }
  LoopThread loop;
  LoopHost host;
  velmora::shell::WebBridge bridge{velmora::bench::program_tree()};
  velmora::bench::EchoFloor echo;
};

velmora::bench::Figures small_call_figures(int clients, Figure figure, bool always_post = false) {
  auto servers = std::make_shared<SmallCallServers>(always_post);
  return {[servers, clients, figure](double seconds) {
            return figure_of(run_clients(servers->bridge.port(), clients, seconds), figure);
          },
          [servers, clients, figure](double seconds) {
            return figure_of(run_clients(servers->echo.port(), clients, seconds), figure);
          }};
}

const velmora::bench::Comparison kComparisons[] = {
    {"50 MiB call", "bare loopback HTTP server", large_call_sides, 2.0},
    {"small call, 1 client, p50", "echo: epoll loop, one worker", {}, 1.3, true,
     [] { return small_call_figures(1, Figure::MedianLatency); }},
    {"small calls, 16 clients, p50", "echo: epoll loop, one worker", {}, 1.5, true,
     [] { return small_call_figures(16, Figure::MedianLatency); }},
    {"small calls, 16 clients, p99", "echo: epoll loop, one worker", {}, 2.0, true,
     [] { return small_call_figures(16, Figure::P99Latency); }},
    {"small calls, 16 clients, 1/throughput", "echo: epoll loop, one worker", {}, 1.2, true,
     [] { return small_call_figures(16, Figure::SecondsPerCall); }},
    {"small call, 1 client, p50 (posted)", "echo: epoll loop, one worker", {}, 0, true,
     [] { return small_call_figures(1, Figure::MedianLatency, true); }},
    {"small calls, 16 clients, p50 (posted)", "echo: epoll loop, one worker", {}, 0, true,
     [] { return small_call_figures(16, Figure::MedianLatency, true); }},
    {"16 clients, 1/throughput (posted)", "echo: epoll loop, one worker", {}, 0, true,
     [] { return small_call_figures(16, Figure::SecondsPerCall, true); }},
};

// Where a loaded call's time goes: 16 clients' small calls, the bridge and
// the echo floor alternated over fresh servers every round, each call's
// instants recorded (HopTrace) and each hop's distribution printed, with the
// mean hops of the slowest 1% of calls (they add up to its whole call), the
// process's context switches per call (the clients' own included, alike on
// both sides) and how often the threads that read requests or ran their
// loop work were preempted.
struct HopSide {
  std::vector<CallHops> calls;
  double switches = 0;
  double voluntary = 0;
  double server_involuntary = 0;  // of the threads that read requests or ran their loop work
};

// Every thread's voluntary and involuntary context switches so far.
std::map<pid_t, std::pair<long, long>> thread_switches() {
  std::map<pid_t, std::pair<long, long>> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::pair<long, long> counts{0, 0};
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) counts.first = std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) counts.second = std::stol(line.substr(27));
    }
    out[static_cast<pid_t>(std::stol(task.path().filename()))] = counts;
  }
  return out;
}

void run_traced(std::uint16_t port, HopSide& side, double seconds) {
  HopTrace trace(16);
  hop_trace = &trace;
  rusage before{}, after{};
  const auto threads_before = thread_switches();
  getrusage(RUSAGE_SELF, &before);
  ClientRun run = run_clients(port, 16, seconds);
  getrusage(RUSAGE_SELF, &after);
  const auto threads_after = thread_switches();
  hop_trace = nullptr;
  std::set<pid_t> servers;
  for (const CallHops& c : run.hops) servers.insert({c.reader, c.runner});
  for (const pid_t tid : servers) {
    const auto was = threads_before.find(tid);
    const auto is = threads_after.find(tid);
    if (was != threads_before.end() && is != threads_after.end()) {
      side.server_involuntary += static_cast<double>(is->second.second - was->second.second);
    }
  }
  side.voluntary += static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
  side.switches += static_cast<double>(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw);
  side.calls.insert(side.calls.end(), run.hops.begin(), run.hops.end());
}

void print_hops(const char* name, const HopSide& side, bool floor) {
  using Hop = std::int64_t (*)(const CallHops&);
  struct Named {
    const char* name;
    Hop hop;
  };
  std::vector<Named> hops = {
      {"sent -> read", [](const CallHops& c) { return c.read; }},
      {"read -> loop runs", [](const CallHops& c) { return c.run - c.read; }},
      {"runs -> answered", [](const CallHops& c) { return c.answered - c.run; }},
      {"answered -> received", [](const CallHops& c) { return c.received - c.answered; }},
  };
  if (floor) {
    hops.push_back({"  answered -> written", [](const CallHops& c) { return c.woken - c.answered; }});
    hops.push_back({"  written -> received", [](const CallHops& c) { return c.received - c.woken; }});
  }
  hops.push_back({"whole call", [](const CallHops& c) { return c.received; }});
  const auto n = static_cast<double>(side.calls.size());
  std::size_t on_io = 0;
  std::vector<double> totals;
  for (const CallHops& c : side.calls) {
    on_io += c.on_io_thread ? 1 : 0;
    totals.push_back(static_cast<double>(c.received));
  }
  const double tail_from = velmora::bench::quantile(totals, 0.99);
  std::printf("%s: %zu calls, %.1f%% run on the io thread, %.2f context switches a call (%.2f voluntary; "
              "servers' threads preempted %.3f times a call)\n",
              name, side.calls.size(), 100.0 * static_cast<double>(on_io) / n, side.switches / n, side.voluntary / n,
              side.server_involuntary / n);
  std::printf("  %-34s %8s %8s %8s %8s | %s\n", "hop (us)", "p50", "p90", "p99", "p99.9", "mean in the slowest 1%");
  for (const Named& hop : hops) {
    std::vector<double> all, tail;
    for (const CallHops& c : side.calls) {
      const double us = static_cast<double>(hop.hop(c)) / 1000.0;
      all.push_back(us);
      if (static_cast<double>(c.received) >= tail_from) tail.push_back(us);
    }
    const double tail_mean = std::accumulate(tail.begin(), tail.end(), 0.0) / static_cast<double>(tail.size());
    std::printf("  %-34s %8.1f %8.1f %8.1f %8.1f | %8.1f\n", hop.name, velmora::bench::quantile(all, 0.5),
                velmora::bench::quantile(all, 0.9), velmora::bench::quantile(all, 0.99),
                velmora::bench::quantile(all, 0.999), tail_mean);
  }
}

void BM_SmallCallHops(benchmark::State& state) {
  HopSide bridge, floor;
  for (auto _ : state) {
    for (int round = 0; round < 20; ++round) {
      SmallCallServers servers(false, static_cast<std::size_t>(state.range(0)));
      if (round % 2 == 0) run_traced(servers.bridge.port(), bridge, 0.2);
      run_traced(servers.echo.port(), floor, 0.2);
      if (round % 2 != 0) run_traced(servers.bridge.port(), bridge, 0.2);
    }
  }
  const std::string name =
      state.range(0) == 0 ? std::string("bridge, default io threads") : "bridge, " + std::to_string(state.range(0)) + " io threads";
  print_hops(name.c_str(), bridge, false);
  print_hops("echo floor", floor, true);
}
// The argument: the bridge's io threads (0: the default, a few readiness
// loops for all connections; and 16, one per client, as it was before).
BENCHMARK(BM_SmallCallHops)->Arg(0)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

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
