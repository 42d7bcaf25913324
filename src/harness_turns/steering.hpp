#pragma once
// The checks of a steering message from the front end, before it is queued
// for the running turn's next round.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "harness_turns/turn_registry.hpp"

namespace velmora::harness_turns {

inline constexpr std::size_t kMaxSteeringTextBytes = 12'000;
inline constexpr std::size_t kMaxSteeringParts = 15;

// The message as it is queued (content: the parts, else the text), or the
// refusal text.
core::Result<SteeringMessage> read_steering_message(const std::string& message_id, const std::string& text,
                                                    const std::optional<std::vector<core::Json>>& parts);

}  // namespace velmora::harness_turns
