// The one-shot JSON responder of the updater's local hand-over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "net/json_responder.hpp"
#include "support/process_tree.hpp"
#include "support_net/slow_peers.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;

struct Responder {
  explicit Responder(std::string body, JsonResponderOptions options = {}) {
    test::Socket listener = test::listen_loopback(0);
    port = test::local_port(listener.get());
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    thread = start_json_responder(test::process_tree(), listener.release(), std::move(body), options);
  }
  ~Responder() { thread.join(); }
  std::uint16_t port = 0;
  std::thread thread;
};

TEST(JsonResponder, AnswersTheFirstClientWhateverItAsks) {
  Responder responder(R"({"version":"10.1.9"})");
  const auto answer = test::exchange(responder.port, "POST /anything HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
            R"({"version":"10.1.9"})");
  EXPECT_TRUE(test::exchange(responder.port, "GET / HTTP/1.1\r\n\r\n", 300ms).empty())
      << "the listener is gone after the first answer";
}

TEST(JsonResponder, AnswersAClientThatStopsAfterTheRequestLine) {
  Responder responder("");
  const auto answer = test::exchange(responder.port, "GET /x HTTP/1.1\r\n", 5s, true);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(JsonResponder, ClosesItsListenerWhenNobodyComesInTime) {
  std::uint16_t port = 0;
  {
    Responder responder("{}", JsonResponderOptions{.deadline = 100ms, .read_wait = 100ms});
    port = responder.port;
  }
  EXPECT_FALSE(test::connect_loopback(port)) << "a client after the deadline finds the port closed";
}


TEST(JsonResponder, AClientThatNeverEndsItsRequestStillGetsTheAnswer) {
  // Without a bound on the reading, a client sending a header line every
  // 50 ms, or an endless one, would hold the thread (and this test) forever.
  // The trickle ends at the deadline, the endless line at the size bound.
  for (const bool endless_line : {false, true}) {
    Responder responder("{}", endless_line ? JsonResponderOptions{}
                                           : JsonResponderOptions{.deadline = 500ms, .read_wait = 200ms});
    test::Socket client = test::connect_loopback(responder.port);
    ASSERT_TRUE(client);
    std::string answer;
    for (int i = 0; answer.empty() && i < 100000; ++i) {
      const std::string piece = endless_line ? std::string(1024, 'x') : "X-Slow: " + std::to_string(i) + "\r\n";
      (void)::send(client.get(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      pollfd readable{client.get(), POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << endless_line;
  }
}

// The first of many dribbling peers is answered at the deadline; the others
// never get past the closed listener. No peer costs a thread.
TEST(JsonResponder, SlowPeersHoldNeitherThreadsNorDescriptors) {
  constexpr std::size_t kPeers = 20;
  test::SlowPeerReport report;
  {
    Responder responder("{}", JsonResponderOptions{.deadline = 300ms, .read_wait = 10s});
    report = test::run_slow_peers(responder.port, {.peers = kPeers, .opening = "GET / HTTP/1.1\r\nX-Slow: "});
  }
  EXPECT_EQ(report.still_open, 0u);
  EXPECT_LE(report.most_threads, report.threads_before);
  // The peers' sockets, the one connection and the io context's own three
  // (made on the responder's thread, perhaps after the count before).
  EXPECT_LE(report.most_descriptors, report.descriptors_before + kPeers + 1 + 3);
  ASSERT_EQ(report.answers.size(), 1u);
  EXPECT_TRUE(report.answers[0].starts_with("HTTP/1.1 200 OK\r\n")) << report.answers[0];
  EXPECT_EQ(report.closed_unanswered + report.refused, kPeers - 1);
}

}  // namespace
}  // namespace velmora::net
