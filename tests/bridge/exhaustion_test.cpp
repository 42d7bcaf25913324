// The bridge at the process's descriptor limit: a waiting connection is
// answered (not left in the backlog while the listener spins), and once
// descriptors are free again pages are served as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/bridge_fixture.hpp"
#include "support/time_factor.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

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

// The process at its descriptor limit, for the life of the object: a lower
// soft limit, filled up with /dev/null; restored when dropped.
class AtDescriptorLimit {
 public:
  AtDescriptorLimit() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, open_descriptors() + 64);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    while (true) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        EXPECT_EQ(errno, EMFILE);
        break;
      }
      fillers_.push_back(fd);
    }
  }
  ~AtDescriptorLimit() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  AtDescriptorLimit(const AtDescriptorLimit&) = delete;
  AtDescriptorLimit& operator=(const AtDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

using DescriptorExhaustionTest = BridgeTest;

TEST_F(DescriptorExhaustionTest, AtTheLimitAPageLoadIsAnsweredAndAfterItPagesAreServed) {
  const std::string request = "GET /?window=main&token=" + std::string(kTestToken) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The client's descriptors are taken before the limit is reached. Only
  // the fixture's bridge runs, with no connection open, so no descriptor
  // frees itself while the process is at its limit.
  std::vector<int> clients;
  for (int i = 0; i < 2; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::vector<std::string> answers;
  {
    AtDescriptorLimit limit;
    ASSERT_EQ(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
    // Two page loads one after the other: the spare comes back after each.
    for (const int client : clients) {
      ASSERT_GE(client, 0);
      ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      answers.push_back(read_until_closed(client, scaled(5s)));
    }
  }
  for (const int client : clients) ::close(client);
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nthe application has run out of open files; try again in a moment")) << answer;
  }
  // With descriptors to spare again, the page is served as usual.
  const HttpReply page = send_request(port_, {.method = "GET",
                                              .target = "/?window=main&token=" + std::string(kTestToken),
                                              .headers = {},
                                              .body = {}});
  EXPECT_EQ(page.status, 200);
}

}  // namespace
}  // namespace velmora::test
