// The events socket: events for the page's window, channels, and what the
// host gets back when a page goes away.
#include <gtest/gtest.h>

#include "bridge/bridge_fixture.hpp"

namespace velmora::test {
namespace {

using EventsTest = BridgeTest;

core::Json event_frame(std::string name, core::Json payload) {
  return core::Json{{"event", std::move(name)}, {"payload", std::move(payload)}};
}

TEST_F(EventsTest, EventsReachOnlyTheirWindowAndBroadcastsReachAll) {
  PageSocket main_page = open_socket("main");
  PageSocket note_page = open_socket("note_1");
  ASSERT_TRUE(host_.wait_for_subscribers(2));

  host_.emit("note_1", "note-saved", core::Json{{"id", 7}});
  host_.emit(std::nullopt, "theme-changed", "dark");

  EXPECT_EQ(note_page.read_json(), event_frame("note-saved", core::Json{{"id", 7}}));
  EXPECT_EQ(note_page.read_json(), event_frame("theme-changed", "dark"));
  // Frames keep their order, so had the note's event reached the main page
  // it would be read first.
  EXPECT_EQ(main_page.read_json(), event_frame("theme-changed", "dark"));
}

TEST_F(EventsTest, SubscriptionExistsAsSoonAsTheSocketIsOpen) {
  PageSocket page = open_socket("main");
  // No waiting: an event emitted the moment the page sees its socket open
  // must not be lost, so the bridge subscribes before it completes the handshake.
  EXPECT_EQ(host_.subscriber_count(), 1U);
  host_.emit("main", "ready", 1);
  EXPECT_EQ(page.read_json(), event_frame("ready", 1));
}

TEST_F(EventsTest, PageMessagesReachTheHostForTheirWindow) {
  PageSocket page = open_socket("credit_recharge");
  page.send_text(R"({"type":"page_message","message":{"inspirationRecharge":"close-page"}})");
  page.send_text(R"({"type":"page_message"})");
  // The socket takes frames in order: once the channel is open, the messages before it were handled.
  page.send_text(R"({"type":"open_channel","nonce":1})");
  EXPECT_EQ(page.read_json(), (core::Json{{"type", "error"}, {"message", "page_message needs a message"}}));
  EXPECT_EQ(page.read_json().value("type", ""), "channel_opened");
  EXPECT_EQ(host_.page_messages(), std::vector<std::string>{R"(credit_recharge {"inspirationRecharge":"close-page"})"});

  PageSocket refused = open_socket("refusing");
  refused.send_text(R"({"type":"page_message","message":1})");
  EXPECT_EQ(refused.read_json(), (core::Json{{"type", "error"}, {"message", "no handler for this window"}}));
}

TEST_F(EventsTest, ChannelOpensAndCarriesMessagesInOrder) {
  PageSocket page = open_socket("main");
  page.send_text(R"({"type":"open_channel","nonce":41})");
  const core::Json opened = page.read_json();
  ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
  EXPECT_EQ(opened["nonce"], 41);
  const std::uint64_t id = opened["id"].get<std::uint64_t>();

  // Sent from another thread, interleaved with events.
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) {
      host_.send_on_channel(id, i);
      if (i % 50 == 0) host_.emit("main", "progress", i);
    }
  });
  sender.join();
  int expected = 0;
  int events = 0;
  while (expected < 200) {
    const core::Json frame = page.read_json();
    if (frame.contains("event")) {
      ++events;
      continue;
    }
    ASSERT_EQ(frame, (core::Json{{"channel", id}, {"message", expected}}));
    ++expected;
  }
  EXPECT_EQ(events, 4);
}

TEST_F(EventsTest, UnusableRequestGetsAnErrorFrame) {
  PageSocket page = open_socket("main");
  page.send_text("not json");
  EXPECT_EQ(page.read_json().value("type", ""), "error");
  page.send_text(R"({"type":"open_channel"})");
  EXPECT_EQ(page.read_json().value("message", ""), "open_channel needs a nonce");
  // The socket still serves after a bad request.
  page.send_text(R"({"type":"open_channel","nonce":"n1"})");
  EXPECT_EQ(page.read_json()["nonce"], "n1");
}

TEST_F(EventsTest, ClosingTheSocketGivesBackSubscriptionAndChannels) {
  {
    PageSocket page = open_socket("main");
    page.send_text(R"({"type":"open_channel","nonce":1})");
    page.send_text(R"({"type":"open_channel","nonce":2})");
    (void)page.read_json();
    (void)page.read_json();
    EXPECT_EQ(host_.open_channel_count(), 2U);
    EXPECT_EQ(host_.subscriber_count(), 1U);
  }
  EXPECT_TRUE(host_.wait_for_open_channels(0));
  EXPECT_TRUE(host_.wait_for_subscribers(0));
}

TEST_F(EventsTest, SocketWithoutWindowIsRefused) {
  EXPECT_ANY_THROW(open_socket(""));
  EXPECT_EQ(host_.subscriber_count(), 0U);
}

}  // namespace
}  // namespace velmora::test
