#pragma once
// Proof that the calling thread may wait for something outside the process
// (the user at a dialog, another program, a lock another connection holds).
// An inline command runs on the event loop, where every other inline
// command and window operation waits for it, so it may not: only the binder
// makes this proof, and only for a handler that runs as a task or on the
// blocking pool (bind.hpp). An operation that waits takes one, so an inline
// handler calling it does not compile; an inline handler whose work must
// wait starts it and answers later (later_answer.hpp).
namespace velmora::commands {

namespace bind_detail {
struct MayWaitIssuer;
}

class MayWait {
 public:
  MayWait(const MayWait&) = default;
  MayWait& operator=(const MayWait&) = default;

 private:
  MayWait() = default;
  friend struct bind_detail::MayWaitIssuer;
};

}  // namespace velmora::commands
