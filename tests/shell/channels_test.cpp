/*
 * Sends JSON messages through channels and checks what reaches the sink handed to open. Each test
 * gets a channel back from the registry, by its id or by its text form, sends through it and
 * compares what the sink captured in locals. Those locals are read right after the last send or
 * join, so a delivery must be finished when send returns.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/channels.hpp"

namespace velmora::shell {
namespace {

TEST(Channels, MessagesArriveInOrderThroughTheArgumentForm) {
  ChannelRegistry registry;
  std::vector<std::pair<std::uint64_t, core::Json>> received;
  const std::uint64_t id = registry.open([&](std::uint64_t from, const core::Json& message) {
    received.emplace_back(from, message);
  });
  const auto channel = registry.lookup(ChannelRegistry::argument_for(id));
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_EQ(channel->id(), id);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(channel->send({{"seq", i}}));
  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(received[static_cast<std::size_t>(i)].first, id);
    EXPECT_EQ(received[static_cast<std::size_t>(i)].second["seq"], i);
  }
}

TEST(Channels, ConcurrentSendersNeverInterleaveInsideTheSink) {
  ChannelRegistry registry;
  std::mutex mutex;
  std::vector<int> per_sender[4];
  // Plain flags are enough while deliveries take turns; overlapped is read only after the senders
  // have been joined.
  bool overlapped = false;
  bool inside = false;
  const std::uint64_t id = registry.open([&](std::uint64_t, const core::Json& message) {
    // Deliveries are serialised by the channel, so this flag never sees two.
    if (inside) overlapped = true;
    inside = true;
    {
      std::lock_guard lock(mutex);
      per_sender[message["sender"].get<int>()].push_back(message["seq"].get<int>());
    }
    inside = false;
  });
  const auto channel = registry.find(id);
  ASSERT_TRUE(channel);
  std::latch start(4);
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 4; ++sender) {
    senders.emplace_back([&, sender] {
      start.arrive_and_wait();
      // Each sender counts from 0 by itself, so the order is checked per sender; how the four mix
      // is left open.
      for (int seq = 0; seq < 250; ++seq) (void)channel->send({{"sender", sender}, {"seq", seq}});
    });
  }
  for (auto& thread : senders) thread.join();
  EXPECT_FALSE(overlapped);
  for (const auto& seen : per_sender) {
    ASSERT_EQ(seen.size(), 250u);
    for (int seq = 0; seq < 250; ++seq) EXPECT_EQ(seen[static_cast<std::size_t>(seq)], seq);
  }
}

TEST(Channels, ClosedChannelsRefuseSendsAndLookups) {
  ChannelRegistry registry;
  int delivered = 0;
  const std::uint64_t id = registry.open([&](std::uint64_t, const core::Json&) { ++delivered; });
  const auto channel = registry.find(id);
  ASSERT_TRUE(channel);
  registry.close(id);
  // This handle was taken before the close, so the refusal must come from the channel itself and
  // not from a failed lookup.
  const auto sent = channel->send("late");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "channel " + std::to_string(id) + " is closed");
  EXPECT_EQ(delivered, 0);
  const auto found = registry.lookup(ChannelRegistry::argument_for(id));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "channel " + std::to_string(id) + " is not open");
  registry.close(id);  // closing twice is harmless
}

TEST(Channels, LookupAcceptsOnlyThePrefixAndDecimalDigits) {
  ChannelRegistry registry;
  // The last check needs this first channel to have id 1.
  registry.open([](std::uint64_t, const core::Json&) {});
  // Each text breaks the form in one way: no prefix, no digits, a space, a sign, a trailing
  // letter, the wrong case, or a number too large for 64 bits. All get the malformed-text error,
  // not the "is not open" one that a well-formed id of a closed channel gets.
  for (const char* text : {"", "1", "__CHANNEL__:", "__CHANNEL__: 1", "__CHANNEL__:1x", "__CHANNEL__:-1",
                           "__channel__:1", "__CHANNEL__:+1", "__CHANNEL__:99999999999999999999999"}) {
    const auto found = registry.lookup(text);
    ASSERT_FALSE(found) << text;
    EXPECT_EQ(found.error(), "`" + std::string(text) + "` is not a channel") << text;
  }
  EXPECT_TRUE(registry.lookup("__CHANNEL__:1"));
}

}  // namespace
}  // namespace velmora::shell
