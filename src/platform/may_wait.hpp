#pragma once
// Proof that the calling thread may wait for something outside the process
// (the user at a dialog, another program). The event loop may not: every
// inline command and window operation waits behind it. So every operation
// that waits so takes a MayWait (the dialogs' members, Opener::open), and
// only code that decides where waiting is allowed makes one: the command
// binder, for a handler that runs as a task or on the blocking pool
// (commands/bind.hpp), and tests. An inline command handler cannot get one,
// so it cannot call such an operation, however it holds the app's services.
//
// The makers are named here, so there is no other: the constructor is
// private, the class final (nothing derives its way to the constructor),
// and each maker keeps its own `issue` private to the code it serves (the
// binder's parameter filling; the tests' support). A class of either name
// defined in another folder of src/ is code in another folder's namespace,
// which the layering check refuses.
namespace velmora::commands::bind_detail {
class MayWaitIssuer;
}  // namespace velmora::commands::bind_detail
namespace velmora::test {
class TestLeaveToWait;
}  // namespace velmora::test

namespace velmora::platform {

class MayWait final {
 public:
  MayWait(const MayWait&) = default;
  MayWait& operator=(const MayWait&) = default;

 private:
  MayWait() = default;
  friend class commands::bind_detail::MayWaitIssuer;
  friend class test::TestLeaveToWait;
};

}  // namespace velmora::platform
