// The turn registry: request ids, admission, cancellation and steering.
#include <gtest/gtest.h>

#include <stdexcept>

#include "harness_turns/request_ids.hpp"
#include "harness_turns/turn_registry.hpp"
#include "harness_turns/turn_texts.hpp"

namespace velmora::harness_turns {
namespace {

// The length limits are 8 and 128, both inclusive. "abcd.zandel-r2" is long enough and uses
// allowed characters, but it contains the marker that derived ids are built with. Refusing it
// keeps a caller's id from colliding with the id of another turn's later round.
TEST(TurnRequestIds, ValidIdsFollowLengthCharactersAndTheReservedMarker) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {std::string(7, 'a'), false},       {std::string(8, 'a'), true},     {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},     {"abc-DEF.1:2_x", true},          {"abcd.zandel-r2", false},
      {"abcd efgh", false},               {"abcd/efgh", false},             {"abcdéfgh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_turn_request_id(c.id), c.valid) << c.id;
}

TEST(TurnRequestIds, DerivedIdsAppendOrHashToExactly128Characters) {
  const std::string suffix = ".zandel-r-child-1234";  // 20 characters
  // Short bases are kept readable: 60 + 20 characters are simply joined.
  EXPECT_EQ(derived_request_id(std::string(60, 'b'), suffix), std::string(60, 'b') + suffix);
  EXPECT_EQ(derived_request_id(std::string(108, 'b'), suffix).size(), 128u);  // exactly fits
  // One character more than the case before: 109 + 20 would be 129, so the hashed form is used.
  const std::string base(109, 'c');
  const std::string long_id = derived_request_id(base, suffix);
  EXPECT_EQ(long_id.size(), 128u);
  EXPECT_TRUE(long_id.ends_with(suffix));
  // The shortened id is 43 characters of the base, a "~", 64 hex digits and the 20 of the suffix,
  // together 128. The digest covers the whole base, so two long bases that share their first 43
  // characters still get different ids.
  EXPECT_EQ(long_id.substr(0, 44), std::string(43, 'c') + "~");
  EXPECT_EQ(long_id.substr(44, 64), core::to_hex_lower(text_digest(base)));
  // Round 1 goes out under the turn's own id, and the marker appears from round 2 on.
  EXPECT_EQ(round_request_id("turn-0001", 1), "turn-0001");
  EXPECT_EQ(round_request_id("turn-0001", 2), "turn-0001.zandel-r2");
}

class TurnRegistry : public ::testing::Test {
 protected:
  // Every test gets a new registry, so used ids, lowered limits and a poisoned state do not carry
  // over.
  Turns turns;
};

TEST_F(TurnRegistry, ARequestIdIsAdmittedOnceAndAConversationRunsOneTurn) {
  {
    // The admission object is what keeps the turn active. It ends with this block, and the checks
    // after the block depend on that.
    auto first = turns.admit("conv-a", "request-1");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(turns.admit("conv-a", "request-2").error(), kCannotStartText);
    // A request id is unique across conversations, so an idle conversation cannot take it either.
    EXPECT_EQ(turns.admit("conv-b", "request-1").error(), kRequestIdUsedText);
    EXPECT_EQ(turns.ensure_no_active_turn("conv-a").error(), kBusyConversationText);
    EXPECT_TRUE(*turns.conversation_has_active_turn("conv-a"));
  }
  // Released: the conversation is free again, the id stays used.
  EXPECT_TRUE(turns.ensure_no_active_turn("conv-a"));
  EXPECT_FALSE(*turns.conversation_has_active_turn("conv-a"));
  EXPECT_EQ(turns.admit("conv-a", "request-1").error(), kRequestIdUsedText);
  // "request-2" was refused above while the conversation was busy, and that refusal did not use it
  // up.
  EXPECT_TRUE(turns.admit("conv-a", "request-2"));
  EXPECT_EQ(turns.admit("conv-a", "short").error(), kInvalidRequestIdText);
}

TEST_F(TurnRegistry, TheActiveTurnLimitRefusesOneMoreUntilOneEnds) {
  turns.limits.max_active_turns = 3;
  // The vector keeps the admissions alive past their loop iteration. Without it each turn would
  // end at once and the limit would never be reached.
  std::vector<TurnAdmission> running;
  for (int i = 0; i < 3; ++i) {
    auto admitted = turns.admit("conv-" + std::to_string(i), "request-" + std::to_string(i));
    ASSERT_TRUE(admitted);
    running.push_back(std::move(*admitted));
  }
  EXPECT_EQ(turns.admit("conv-x", "request-x").error(), kCannotStartText);
  // Destroying one admission frees one place, and the next line takes it with a new conversation
  // and id.
  running.pop_back();
  EXPECT_TRUE(turns.admit("conv-y", "request-y"));
}

TEST_F(TurnRegistry, CancellingBeforeTheStartBlocksOnlyThatConversationsPair) {
  // No such turn exists yet. The cancellation is remembered for this conversation and id together,
  // so that a start arriving late is refused as stopped.
  ASSERT_TRUE(turns.cancel("conv-a", "request-9"));
  EXPECT_EQ(turns.admit("conv-a", "request-9").error(), kStoppedText);
  EXPECT_TRUE(turns.admit("conv-b", "request-9"));
  // Ended turns are left alone; bad ids and other conversations' turns are not found.
  EXPECT_TRUE(turns.cancel("conv-b", "request-9"));
  EXPECT_EQ(turns.cancel("conv-a", "1234567").error(), kNoPendingCallText);
  auto running = turns.admit("conv-c", "request-c");
  ASSERT_TRUE(running);
  // The id is running, but under "conv-c". Naming another conversation neither stops it nor
  // reveals more than that nothing was found.
  EXPECT_EQ(turns.cancel("conv-d", "request-c").error(), kNoPendingCallText);
  EXPECT_FALSE(running->stop().stopped());
  EXPECT_TRUE(turns.cancel("conv-c", "request-c"));
  EXPECT_TRUE(running->stop().stopped());
}

TEST_F(TurnRegistry, ClosingTheWindowStopsEveryTurnAndRearmsTheHook) {
  auto one = turns.admit("conv-a", "request-a");
  auto two = turns.admit("conv-b", "request-b");
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(*turns.claim_window_hook());
  // The claim succeeds once and then stays taken until cancel_all() releases it, so repeated
  // callers do not claim the hook twice.
  EXPECT_FALSE(*turns.claim_window_hook());
  turns.cancel_all();
  EXPECT_TRUE(one->stop().stopped());
  EXPECT_TRUE(two->stop().stopped());
  EXPECT_TRUE(*turns.claim_window_hook());
}

TEST_F(TurnRegistry, AHolderThatThrowsPoisonsTheRegistryForGood) {
  auto running = turns.admit("conv-a", "request-a");
  ASSERT_TRUE(running);
  // The exception still reaches the caller. The turn was changed before the throw, so the registry
  // can no longer tell whether its tables are consistent, and it refuses from then on.
  EXPECT_THROW((void)turns.with_turn("conv-a", "request-a",
                                     [](ActiveTurn& turn) -> core::Result<void> {
                                       turn.tool_output_bytes += 5;
                                       throw std::runtime_error("half done");
                                     }),
               std::runtime_error);
  // Every operation refuses with its own text instead of trusting the tables.
  EXPECT_EQ(turns.admit("conv-b", "request-b").error(), kStoppedText);
  EXPECT_EQ(turns.cancel("conv-a", "request-a").error(), kStoppedText);
  EXPECT_EQ(turns.settle_steering("conv-a", "request-a").error(), kStoppedText);
  EXPECT_EQ(turns.queue_steering("conv-a", "request-a", {"m1", "more", 4}).error(), kStoppedText);
  EXPECT_EQ(turns.conversation_has_active_turn("conv-a").error(), kStoppedText);
  EXPECT_EQ(turns.claim_window_hook().error(), kStoppedText);
  // This operation has a text of its own, unlike the others here, which report the turn as
  // stopped.
  EXPECT_EQ(turns.ensure_no_active_turn("conv-a").error(), kAdmissionUnconfirmedText);
  EXPECT_EQ(turns.with_turn("conv-a", "request-a", [](ActiveTurn&) -> core::Result<void> { return {}; }).error(),
            kStoppedText);
  turns.cancel_all();  // skipped: the turn's flag stays as it was
  EXPECT_FALSE(running->stop().stopped());
}

// The size is stated separately from the text, which is always "more". That lets a test reach the
// byte limit without building a large message.
SteeringMessage steering(std::string id, std::uint64_t size = 10) { return {std::move(id), "more", size}; }

TEST_F(TurnRegistry, SteeringIsQueuedOncePerIdWithinTheCountAndByteLimits) {
  auto turn = turns.admit("conv-a", "request-a");
  ASSERT_TRUE(turn);
  // Twelve messages fill the queue. The thirteenth is refused, yet repeating "m3" succeeds on the
  // full queue because a known id is recognised before the limit matters.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(turns.queue_steering("conv-a", "request-a", steering("m" + std::to_string(i))));
  EXPECT_EQ(turns.queue_steering("conv-a", "request-a", steering("m12")).error(), kSteeringLimitText);
  EXPECT_TRUE(turns.queue_steering("conv-a", "request-a", steering("m3")));  // a repeat changes nothing
  EXPECT_EQ(turns.queue_steering("conv-b", "request-a", steering("x")).error(), kNoPendingCallText);
  std::size_t queued = 0;
  ASSERT_TRUE(turns.with_turn("conv-a", "request-a", [&](ActiveTurn& active) -> core::Result<void> {
    queued = active.steering.size();
    return {};
  }));
  EXPECT_EQ(queued, 12u);

  auto other = turns.admit("conv-b", "request-b");
  ASSERT_TRUE(other);
  // A message of exactly the maximum is accepted, and one further byte is too much. Only one
  // message is queued here, so the count limit plays no part.
  ASSERT_TRUE(turns.queue_steering("conv-b", "request-b", steering("big", kMaxSteeringBytes)));
  EXPECT_EQ(turns.queue_steering("conv-b", "request-b", steering("one", 1)).error(), kOversizeText);
}

TEST_F(TurnRegistry, SettlingWithNothingWaitingClosesTheTurnForSteering) {
  auto turn = turns.admit("conv-a", "request-a");
  ASSERT_TRUE(turn);
  ASSERT_TRUE(turns.queue_steering("conv-a", "request-a", steering("m1")));
  // True means that messages are waiting and the turn has to go on, and it leaves steering open.
  EXPECT_EQ(turns.settle_steering("conv-a", "request-a"), core::Result<bool>(true));
  // Emptying the queue does what a turn does when it takes its messages. The ids stay known
  // afterwards, which the repeat of "m1" relies on.
  ASSERT_TRUE(turns.with_turn("conv-a", "request-a", [](ActiveTurn& active) -> core::Result<void> {
    active.steering.clear();
    return {};
  }));
  // False also closes the turn for steering in the same step, so a new message cannot slip in
  // after the turn has decided to end.
  EXPECT_EQ(turns.settle_steering("conv-a", "request-a"), core::Result<bool>(false));
  EXPECT_EQ(turns.queue_steering("conv-a", "request-a", steering("m2")).error(), kNoPendingCallText);
  EXPECT_TRUE(turns.queue_steering("conv-a", "request-a", steering("m1")));  // already received
  ASSERT_TRUE(turns.cancel("conv-a", "request-a"));
  // A stop takes precedence over everything settled before, and even the repeated "m1" that was
  // accepted a moment ago is now refused.
  EXPECT_EQ(turns.settle_steering("conv-a", "request-a").error(), kStoppedText);
  EXPECT_EQ(turns.queue_steering("conv-a", "request-a", steering("m1")).error(), kStoppedText);
}

}  // namespace
}  // namespace velmora::harness_turns
