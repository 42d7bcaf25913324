// The bridge at the process's descriptor limit: a page load is served on the
// spare descriptor (not left in the backlog while the listener spins), an
// events socket is refused there, and once descriptors are free again pages
// are served as before.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "bridge/bridge_fixture.hpp"
#include "support/descriptor_limit.hpp"
#include "support/time_factor.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Reads until the peer closes or `bound` passes; what arrived.
std::string read_until_closed(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string bytes;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return bytes;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// The page load of the main window, as raw bytes.
std::string page_request(std::uint16_t port) {
  return "GET /?window=main&token=" + std::string(kTestToken) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n\r\n";
}

using DescriptorExhaustionTest = BridgeTest;

TEST_F(DescriptorExhaustionTest, AtTheLimitPageLoadsAreServedAndAfterItAsUsual) {
  const std::string request = page_request(port_);
  const sockaddr_in address = loopback_address(port_);
  // The client's descriptors are taken before the limit is reached. Only
  // the fixture's bridge runs, with no connection open, so no descriptor
  // frees itself while the process is at its limit.
  const std::string upgrade = "GET /__velmora/events?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nCookie: " + cookie() + "\r\nOrigin: " + own_origin() +
                              "\r\nSec-Fetch-Site: same-origin\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const std::vector<std::string> requests = {request, request, upgrade};
  std::vector<int> clients;
  for (std::size_t i = 0; i < requests.size(); ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::vector<std::string> answers;
  {
    AtDescriptorLimit limit;
    ASSERT_EQ(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
    // One after the other: the spare comes back after each.
    for (std::size_t i = 0; i < requests.size(); ++i) {
      ASSERT_GE(clients[i], 0);
      ASSERT_EQ(::connect(clients[i], reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::send(clients[i], requests[i].data(), requests[i].size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(requests[i].size()));
      answers.push_back(read_until_closed(clients[i], scaled(5s)));
      // As a browser does after "Connection: close": the bridge's side of
      // the connection, and with it the spare, is free once the peer goes.
      // (Shut, not closed: a descriptor of this process freed here would lift
      // the limit.)
      ::shutdown(clients[i], SHUT_WR);
    }
  }
  for (const int client : clients) ::close(client);
  ASSERT_EQ(answers.size(), 3u);
  for (const std::string& answer : {answers[0], answers[1]}) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<!doctype html>"), std::string::npos) << answer;
  }
  // An events socket would keep the spare for the page's life.
  EXPECT_TRUE(answers[2].starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answers[2];
  EXPECT_NE(answers[2].find("the application has run out of open files; try again in a moment"), std::string::npos);
  // With descriptors to spare again, the page is served as usual.
  const HttpReply page = send_request(port_, {.method = "GET",
                                              .target = "/?window=main&token=" + std::string(kTestToken),
                                              .headers = {},
                                              .body = {}});
  EXPECT_EQ(page.status, 200);
}

// Calls queued at the limit by clients that keep their connections (as a
// client pool does until it notices the close) are each served in turn on
// the spare: it comes back as soon as an answer is written, not when the
// peer finally goes.
TEST_F(DescriptorExhaustionTest, QueuedCallsAtTheLimitAreServedWhileEarlierClientsStayConnected) {
  const std::string request = page_request(port_);
  const sockaddr_in address = loopback_address(port_);
  constexpr std::size_t kQueued = 4;
  std::vector<int> clients;
  for (std::size_t i = 0; i < kQueued; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::vector<std::string> answers;
  {
    AtDescriptorLimit limit;
    for (const int client : clients) {
      ASSERT_GE(client, 0);
      ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    // None of the clients closes before the last answer is in. Served one
    // after another, the four take milliseconds; a connection held until its
    // peer goes (5 s each) would need 15 s for the last.
    const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
    for (const int client : clients) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      answers.push_back(read_until_closed(client, std::max(left, 1ms)));
    }
  }
  for (const int client : clients) ::close(client);
  ASSERT_EQ(answers.size(), kQueued);
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("<!doctype html>"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace velmora::test
