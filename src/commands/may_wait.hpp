#pragma once
// Leave to wait for something outside the process (platform/may_wait.hpp).
// An inline command runs on the event loop, where every other inline
// command and window operation waits for it, so it may not: only the binder
// makes this proof here, and only for a handler that runs as a task or on
// the blocking pool (bind.hpp). An operation that waits takes one, so an
// inline handler calling it does not compile; an inline handler whose work
// must wait starts it and answers later (later_answer.hpp).
#include "platform/may_wait.hpp"

namespace velmora::commands {

using MayWait = platform::MayWait;

}  // namespace velmora::commands
