// The phone server under hostile load, on loopback with short limits: while
// 32 connections from other addresses dribble their heads or push big bodies
// without the key, the paired phone's upload succeeds, and the process's
// memory stays under a stated bound (keyless bodies are never read).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/phone_server.hpp"
#include "net_app_fixture.hpp"
#include "phone_test_client.hpp"
#include "support_net/slow_peers.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLoadKey = "fedcba9876543210fedcba9876543210";
// What the server may add to the process's peak resident memory while it
// serves the load: the paired upload (a few copies of 4 MiB) and the
// connections' buffers, far below one keyless body (32 MiB each, 16 of them).
constexpr std::uint64_t kMemoryBoundBytes = std::uint64_t{64} << 20;
constexpr std::size_t kPairedUploadBytes = std::size_t{4} << 20;
constexpr std::uint64_t kKeylessBodyBytes = std::uint64_t{32} << 20;
constexpr int kHostileConnections = 32;
// Attempts per hostile peer: bounded, though each ends early once the
// paired upload is done.
constexpr int kHostileRounds = 50;

// A line of /proc/self/status in bytes ("VmHWM:   1234 kB").
std::optional<std::uint64_t> status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return std::nullopt;
}

// Resets the peak resident size, so VmHWM afterwards is this test's peak.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// Counts the hostile peers that have made their first connection.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void arrive() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
};

// A peer that sends its head one byte at a time and never finishes it.
void dribble(std::string_view source, std::uint16_t port, const std::atomic<bool>& done, Arrivals& arrivals) {
  for (int round = 0; round < kHostileRounds && !done; ++round) {
    test::Socket socket = testing::connect_from(source, port);
    if (!socket) continue;
    if (round == 0) arrivals.arrive();
    const std::string head = "POST /upload HTTP/1.1\r\nX-Slow: ";
    for (std::size_t i = 0; !done; ++i) {
      if (!test::send_all(socket.get(), head.substr(i % head.size(), 1))) break;
      if (testing::answered_within(socket.get(), 10ms)) break;  // the server gave up on it
    }
  }
}

// A peer that announces a huge body without the key and pushes it as fast
// as the server takes it.
void push_keyless(std::string_view source, std::uint16_t port, const std::atomic<bool>& done, Arrivals& arrivals) {
  const std::string chunk(64 * 1024, 'x');
  for (int round = 0; round < kHostileRounds && !done; ++round) {
    test::Socket socket = testing::connect_from(source, port);
    if (!socket) continue;
    if (round == 0) arrivals.arrive();
    set_send_timeout(socket.get(), 2s);
    if (!test::send_all(socket.get(), "POST /upload HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                                          "Content-Length: 200000000\r\n\r\n")) {
      continue;
    }
    for (std::uint64_t sent = 0; sent < kKeylessBodyBytes && !done; sent += chunk.size()) {
      if (!test::send_all(socket.get(), chunk)) break;  // refused and closed by the server
    }
  }
}

TEST(PhoneServerLoad, ThePairedPhoneIsServedUnderHostileLoadWithinTheMemoryBound) {
  testing::NetApp app;
  std::ostringstream log;
  PhoneServerOptions options;
  options.bind_address = "127.0.0.1";
  options.ports = {0};
  options.pairing_key = std::string(kLoadKey);
  options.log = &log;
  options.head_deadline = 500ms;
  options.request_deadline = 20s;
  options.io_timeout = 2s;
  auto server = start_phone_upload_server(app.handle(), options);
  ASSERT_NE(server->port(), 0);

  ASSERT_TRUE(reset_peak_memory());
  const auto baseline = status_bytes("VmRSS");
  ASSERT_TRUE(baseline);

  std::atomic<bool> done{false};
  Arrivals arrivals;
  std::vector<std::thread> hostile;
  // Whatever happens below, the peers stop and are joined before the server goes.
  struct StopPeers {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~StopPeers() {
      done = true;
      for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } stop_peers{done, hostile};
  // Four peer addresses, eight connections each: as many as the per-address
  // share admits, so the load reaches the server instead of bouncing off.
  const std::string sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < kHostileConnections; ++i) {
    const std::string& source = sources[i % 4];
    const auto port = server->port();
    if (i % 2 == 0) {
      hostile.emplace_back([&, source, port] { dribble(source, port, done, arrivals); });
    } else {
      hostile.emplace_back([&, source, port] { push_keyless(source, port, done, arrivals); });
    }
  }
  // The paired phone comes once every hostile peer is connected.
  {
    std::unique_lock lock(arrivals.mutex);
    arrivals.changed.wait_for(lock, 10s, [&] { return arrivals.count == kHostileConnections; });
    ASSERT_EQ(arrivals.count, kHostileConnections);
  }

  const std::string body(kPairedUploadBytes, 'p');
  std::string bytes;
  {
    test::Socket socket = test::connect_loopback(server->port());
    ASSERT_TRUE(socket);
    const std::string head = "POST /?name=load.bin&key=" + std::string(kLoadKey) +
                             " HTTP/1.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_TRUE(test::send_all(socket.get(), head) && test::send_all(socket.get(), body));
    bytes = testing::read_until_closed(socket.get(), 20s);
  }
  done = true;
  for (auto& thread : hostile) thread.join();
  const auto peak = status_bytes("VmHWM");

  const auto response = test::parse_raw_response(bytes);
  ASSERT_TRUE(response) << bytes;
  EXPECT_EQ(response->body, R"({"ok":true,"message":"file received"})");
  std::vector<std::filesystem::path> stored;
  for (const auto& entry : std::filesystem::directory_iterator(app.data_dir() / "mobile_uploads")) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(stored[0]), kPairedUploadBytes);

  ASSERT_TRUE(peak);
  EXPECT_LT(*peak - std::min(*peak, *baseline), kMemoryBoundBytes)
      << "peak " << (*peak >> 20) << " MiB over a baseline of " << (*baseline >> 20) << " MiB";
}

// Peers that send a byte every 50 ms never reach the stall limit: only the
// head deadline ends them. They hold no thread and no more descriptors than
// the connection cap, and every one is answered.
TEST(PhoneServerLoad, SlowPeersHoldNeitherThreadsNorDescriptors) {
  testing::NetApp app;
  std::ostringstream log;
  const PhoneServerOptions options{.bind_address = "127.0.0.1", .ports = {0}, .io_timeout = 10s,
                                   .head_deadline = 300ms, .max_connections = 6, .log = &log,
                                   .pairing_key = std::string(kLoadKey)};
  auto server = start_phone_upload_server(app.handle(), options);
  ASSERT_NE(server->port(), 0);

  constexpr std::size_t kPeers = 40;
  const auto report = test::run_slow_peers(server->port(), {.peers = kPeers, .opening = "POST /upload HTTP/1.1\r\nX-Slow: "});
  EXPECT_EQ(report.still_open, 0u);
  EXPECT_LE(report.most_threads, report.threads_before) << "a connection got a thread of its own";
  // The peers' own sockets, the capped connections and one being turned away.
  EXPECT_LE(report.most_descriptors, report.descriptors_before + kPeers + options.max_connections + 1);
  std::size_t ended = 0;
  for (const std::string& bytes : report.answers) {
    const auto response = test::parse_raw_response(bytes);
    ASSERT_TRUE(response) << bytes;
    if (response->status == 408) {
      ++ended;
      EXPECT_EQ(response->body, R"({"ok":false,"error":"request took too long"})");
    } else {
      EXPECT_EQ(response->body, R"({"ok":false,"error":"too many connections"})");
    }
  }
  EXPECT_GE(ended, 1u);
  EXPECT_EQ(report.answers.size() + report.closed_unanswered + report.refused, kPeers);
}

}  // namespace
}  // namespace velmora::net
