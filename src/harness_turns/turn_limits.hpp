/*
 * Gives the default waits, counts and byte sizes of a turn, and gathers those that can be changed
 * for one registry in TurnLimits.
 */
#pragma once
// Every limit of a turn, named once. The registry carries a copy
// (Turns::limits) so tests shorten the waits and the table sizes.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmora::harness_turns {

using std::chrono::milliseconds;

inline constexpr milliseconds kFrameSendLimit{15'000};
inline constexpr milliseconds kProviderFrameLimit{15'000};
inline constexpr milliseconds kDoneFrameLimit{15'000};
// Three times the ordinary wait; await_done_frame picks it when the turn's admission is a review.
inline constexpr milliseconds kReviewDoneFrameLimit{45'000};
// 900,000 ms is 15 minutes.
inline constexpr milliseconds kRelayedToolLimit{900'000};
inline constexpr milliseconds kToolFrameLimit{15'000};
inline constexpr milliseconds kAdmissionBusyTimeout{3'000};

inline constexpr std::size_t kMaxActiveTurns = 16;
inline constexpr std::size_t kMaxRememberedIds = 65'535;
inline constexpr std::size_t kMaxSteeringMessages = 12;
// 8 MiB, twice the 4 MiB set for one message on the next line.
inline constexpr std::uint64_t kMaxSteeringBytes = 8'388'608;
inline constexpr std::uint64_t kMaxSteeringMessageBytes = 4'194'304;
inline constexpr std::uint64_t kMaxToolOutputBytes = 1'048'576;
inline constexpr std::uint64_t kTurnToolOutputBudget = 8'388'608;

// The admission timeout and the steering and tool output limits have no member here, so changing a
// copy leaves them as they are.
struct TurnLimits {
  milliseconds frame_send = kFrameSendLimit;
  milliseconds provider_frame = kProviderFrameLimit;
  milliseconds done_frame = kDoneFrameLimit;
  milliseconds review_done_frame = kReviewDoneFrameLimit;
  milliseconds relayed_tool = kRelayedToolLimit;
  milliseconds tool_frame = kToolFrameLimit;
  std::size_t max_active_turns = kMaxActiveTurns;
  std::size_t max_remembered_ids = kMaxRememberedIds;
};

}  // namespace velmora::harness_turns
