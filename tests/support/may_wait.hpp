#pragma once
// Leave to wait (platform/may_wait.hpp) for a test that calls a waiting
// operation (a dialog, the opener) itself, as a task's handler would.
#include "platform/may_wait.hpp"

namespace velmora::test {

platform::MayWait may_wait();

// One of the two makers the proof names; only may_wait() reaches it.
class TestLeaveToWait {
  static platform::MayWait issue() { return platform::MayWait(); }
  friend platform::MayWait may_wait();
};

inline platform::MayWait may_wait() { return TestLeaveToWait::issue(); }

}  // namespace velmora::test
