// The one-shot JSON responder of the updater's local hand-over.
#include <gtest/gtest.h>
#include <fcntl.h>

#include "net/json_responder.hpp"
#include "support_net/socket_io.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;

struct Responder {
  explicit Responder(std::string body, JsonResponderOptions options = {}) {
    test::Socket listener = test::listen_loopback(0);
    port = test::local_port(listener.get());
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    thread = start_json_responder(listener.release(), std::move(body), options);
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
    Responder responder("{}", JsonResponderOptions{.deadline = 100ms, .accept_poll = 10ms, .read_wait = 100ms});
    port = responder.port;
  }
  EXPECT_FALSE(test::connect_loopback(port)) << "a client after the deadline finds the port closed";
}

}  // namespace
}  // namespace velmora::net
