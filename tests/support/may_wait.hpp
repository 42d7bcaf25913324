#pragma once
// Leave to wait (platform/may_wait.hpp) for a test that calls a waiting
// operation (a dialog, the opener) itself, as a task's handler would.
#include "platform/may_wait.hpp"

namespace velmora::test {

struct TestLeaveToWait : platform::MayWaitSource {
  static platform::MayWait issue() { return MayWaitSource::issue(); }
};

inline platform::MayWait may_wait() { return TestLeaveToWait::issue(); }

}  // namespace velmora::test
