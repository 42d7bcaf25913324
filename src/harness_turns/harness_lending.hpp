#pragma once
// Lends the harness bridge the turn checks its operations need: whether a
// conversation's turn is running, and where a turn's change records lie.
#include <memory>

#include "harness/harness_hooks.hpp"

namespace velmora::harness_turns {

class Turns;

// The registry is held weakly: once it is gone no turn can be confirmed idle.
void lend_turns_to_harness(harness::HarnessHooks& hooks, const std::shared_ptr<Turns>& turns);

}  // namespace velmora::harness_turns
