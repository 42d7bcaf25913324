// Starting, addressing and stopping the bridge.
#include <gtest/gtest.h>

#include <future>

#include "bridge/bridge_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::test {
namespace {

using LifecycleTest = BridgeTest;

TEST_F(LifecycleTest, PageUrlNamesWindowAndTokenAndKeepsTheFragment) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(bridge_.origin(), base);
  EXPECT_EQ(bridge_.page_url("main", "index.html"), base + "/index.html?window=main&token=" + std::string(kTestToken));
  EXPECT_EQ(bridge_.page_url("note 1&x", "/note.html#call=a&args=%7B%7D"),
            base + "/note.html?window=note%201%26x&token=" + std::string(kTestToken) + "#call=a&args=%7B%7D");
  // The URL a user is given loads the page and hands the browser its cookie.
  const std::string url = bridge_.page_url("main", "note");
  const HttpReply reply = send_request(port_, {.method = "GET", .target = url.substr(base.size()), .headers = {}, .body = {}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.header("Set-Cookie").starts_with(cookie()));
}

TEST_F(LifecycleTest, StopGivesEverythingBackAndLateAnswersAreHarmless) {
  PageSocket page = open_socket("main");
  page.send_text(R"({"type":"open_channel","nonce":1})");
  (void)page.read_json();
  auto reply = std::async(std::launch::async, [this] {
    try {
      return invoke("agent_openai_chat", "main", "{}").status;
    } catch (const std::exception&) {
      return 0U;  // the connection closed without an answer
    }
  });
  std::optional<shell::IncomingCall> held = host_.take_call();
  ASSERT_TRUE(held.has_value());

  bridge_.stop();
  EXPECT_FALSE(bridge_.running());
  EXPECT_EQ(bridge_.port(), 0);
  EXPECT_EQ(host_.subscriber_count(), 0U);
  EXPECT_EQ(host_.open_channel_count(), 0U);
  EXPECT_EQ(reply.get(), 0U);

  // The host still holds a call and answers it after the bridge is gone.
  held->answer(true, "too late");
  held.reset();
  EXPECT_ANY_THROW(send_request(port_, {.method = "GET", .target = "/", .headers = page_credentials(), .body = {}}));

  // A stopped bridge starts again, on a port of its own.
  start_bridge(options());
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(LifecycleTest, SecondStartAndBusyPortFail) {
  EXPECT_FALSE(bridge_.start(host_, options()));
  shell::WebBridge other(velmora::test::process_tree());
  shell::BridgeOptions same_port = options();
  same_port.port = port_;
  const auto started = other.start(host_, same_port);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("127.0.0.1:" + std::to_string(port_)), std::string::npos) << started.error();
}

TEST(WebBridgeToken, DefaultTokenIsFreshRandomHex) {
  FakeBridgeHost host(bridge_test_pages());
  shell::WebBridge first(velmora::test::process_tree());
  shell::WebBridge second(velmora::test::process_tree());
  ASSERT_TRUE(first.start(host));
  ASSERT_TRUE(second.start(host));
  EXPECT_EQ(first.token().size(), 64U);
  EXPECT_EQ(first.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.token(), second.token());
  EXPECT_NE(first.port(), second.port());
}

class ConnectionCapTest : public BridgeTest {
 protected:
  shell::BridgeOptions options() const override {
    shell::BridgeOptions options = BridgeTest::options();
    options.max_connections = 2;
    return options;
  }
};

TEST_F(ConnectionCapTest, ConnectionsOverTheCapOfProvenPagesAreAnswered503) {
  PageSocket first = open_socket("main");
  PageSocket second = open_socket("note_1");
  ASSERT_TRUE(host_.wait_for_subscribers(2));
  const HttpReply busy = get("/");
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.body.find("Too many connections"), std::string::npos);
}

TEST_F(ConnectionCapTest, HalfSentHeadsGiveWayToAPage) {
  // Both places are held by peers that never finish their heads (nor show the token).
  RawConnection first(port_);
  RawConnection second(port_);
  first.send("GET / HTTP/1.1\r\nHost: 127.0.0.1");
  second.send("GET / HTTP/1.1\r\nHost: 127.0.0.1");
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  EXPECT_EQ(invoke("a", "main", "{}").status, 200);
  EXPECT_EQ(get("/").status, 200);
}

class HeadDeadlineTest : public BridgeTest {
 protected:
  shell::BridgeOptions options() const override {
    shell::BridgeOptions options = BridgeTest::options();
    options.head_timeout = std::chrono::milliseconds(100);
    return options;
  }
};

TEST_F(HeadDeadlineTest, HeadsThatDoNotArriveInTimeAreClosed) {
  RawConnection slow(port_);
  slow.send("GET / HTTP/1.1\r\n");
  // Closed at the head deadline, well before the read patience runs out.
  EXPECT_EQ(slow.read_until_closed(), "");
}

class IdleDeadlineTest : public BridgeTest {
 protected:
  shell::BridgeOptions options() const override {
    shell::BridgeOptions options = BridgeTest::options();
    options.idle_timeout = std::chrono::milliseconds(100);
    return options;
  }
};

TEST_F(IdleDeadlineTest, KeptAliveConnectionsThatFallSilentAreClosed) {
  host_.answer_with([](shell::IncomingCall& call) { resolve_call(call, true); });
  RawConnection page(port_);
  // Two calls sent at once (the second waits in the bridge's buffer while
  // the first is answered), then silence: past the idle deadline the bridge
  // closes the connection.
  const std::string call = "POST /__velmora/invoke/a?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nVelmora-Token: " + std::string(kTestToken) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  page.send(call);
  page.send(call);
  const std::string answers = page.read_until_closed();
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 200 OK\r\n")) << answers;
  EXPECT_NE(answers.find("HTTP/1.1 200 OK\r\n", 1), std::string::npos) << answers;
}

}  // namespace
}  // namespace velmora::test
