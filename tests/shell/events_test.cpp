/*
 * Emits named events through an EventHub and checks which sinks hear them, in what order, and
 * which emissions are refused. Sinks subscribe for one label or for everything, and the returned
 * Subscription is kept in a local for as long as the sink should listen. Sinks have run by the
 * time an emission returns, so the single-threaded tests check their results at once.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "shell/events.hpp"

namespace velmora::shell {
namespace {

// Keeps only the names, in order of arrival, so one comparison covers both which events came and
// their order.
std::vector<std::string> names(const std::vector<EmittedEvent>& events) {
  std::vector<std::string> result;
  for (const auto& event : events) result.push_back(event.event);
  return result;
}

TEST(Events, EmitToReachesOnlyThatLabelWhileEmitReachesEveryWindow) {
  EventHub hub;
  // Declared before the subscriptions, so these vectors are destroyed after them and outlive the
  // sinks' references.
  std::vector<EmittedEvent> main_seen, note_seen, recorded;
  const Subscription main = hub.subscribe("main", [&](const EmittedEvent& e) { main_seen.push_back(e); });
  const Subscription note = hub.subscribe("note_1", [&](const EmittedEvent& e) { note_seen.push_back(e); });
  const Subscription all = hub.subscribe_all([&](const EmittedEvent& e) { recorded.push_back(e); });

  ASSERT_TRUE(hub.emit("davore-opened", nullptr));
  ASSERT_TRUE(hub.emit_to("main", "notification-open-canvas", {{"canvasId", "c1"}}));
  // No sink is subscribed for this label, yet the emission succeeds and subscribe_all still
  // records it.
  ASSERT_TRUE(hub.emit_to("snip", "snip-reset", nullptr));

  EXPECT_EQ(names(main_seen), (std::vector<std::string>{"davore-opened", "notification-open-canvas"}));
  EXPECT_EQ(main_seen[1].payload, (core::Json{{"canvasId", "c1"}}));
  EXPECT_EQ(names(note_seen), std::vector<std::string>{"davore-opened"});
  EXPECT_EQ(names(recorded),
            (std::vector<std::string>{"davore-opened", "notification-open-canvas", "snip-reset"}));
  EXPECT_FALSE(recorded[0].target);
  EXPECT_EQ(recorded[2].target, "snip");
}

TEST(Events, EverySubscriberSeesConcurrentEmissionsInTheSameOrder) {
  EventHub hub;
  std::vector<std::string> first, second;
  // Both sinks append without a lock, which relies on the hub delivering one emission at a time.
  const Subscription a = hub.subscribe("main", [&](const EmittedEvent& e) { first.push_back(e.payload.dump()); });
  const Subscription b = hub.subscribe_all([&](const EmittedEvent& e) { second.push_back(e.payload.dump()); });
  std::latch start(3);
  std::vector<std::thread> emitters;
  for (int thread = 0; thread < 3; ++thread) {
    emitters.emplace_back([&, thread] {
      start.arrive_and_wait();
      // The payload pairs the thread with its counter, so all 600 differ and equal vectors prove
      // equal order.
      for (int i = 0; i < 200; ++i) (void)hub.emit("tick", {thread, i});
    });
  }
  for (auto& emitter : emitters) emitter.join();
  EXPECT_EQ(first.size(), 600u);
  EXPECT_EQ(first, second);
}

TEST(Events, NothingArrivesAfterUnsubscribingEvenFromInsideASink) {
  EventHub hub;
  int later_calls = 0;
  Subscription later;
  // This sink is subscribed first and must run first: during "one" it drops the later subscription
  // before that one's turn in the same emission. Were the turn still taken, later_calls would be
  // 1. During "two" it resets an already empty subscription.
  const Subscription first = hub.subscribe_all([&](const EmittedEvent&) { later.reset(); });
  later = hub.subscribe_all([&](const EmittedEvent&) { ++later_calls; });
  ASSERT_TRUE(hub.emit("one", nullptr));
  ASSERT_TRUE(hub.emit("two", nullptr));
  EXPECT_EQ(later_calls, 0);
}

TEST(Events, InjectedFailuresAndBadNamesAreReported) {
  EventHub hub;
  int calls = 0;
  const Subscription all = hub.subscribe_all([&](const EmittedEvent&) { ++calls; });
  // The failure is tied to both the operation and the label, so the same call for note_1 goes
  // through. The count of 1 below shows that the refused emission did not reach even the
  // subscribe_all sink.
  hub.failures().fail("emit_to", "the window is gone", std::string("main"));
  const auto refused = hub.emit_to("main", "ok-name", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the window is gone");
  EXPECT_TRUE(hub.emit_to("note_1", "ok-name", nullptr));
  EXPECT_EQ(calls, 1);

  for (const char* bad : {"", "has space", "dot.ted", "ü"}) {
    const auto result = hub.emit(bad, nullptr);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names");
  }
  EXPECT_TRUE(hub.emit("a-b/c:d_e9", nullptr));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velmora::shell
