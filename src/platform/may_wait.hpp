#pragma once
// Proof that the calling thread may wait for something outside the process
// (the user at a dialog, another program). The event loop may not: every
// inline command and window operation waits behind it. So every operation
// that waits so takes a MayWait (the dialogs' members, Opener::open), and
// only code that decides where waiting is allowed makes one: the command
// binder, for a handler that runs as a task or on the blocking pool
// (commands/bind.hpp), and tests. An inline command handler cannot get one,
// so it cannot call such an operation, however it holds the app's services.
namespace velmora::platform {

class MayWaitSource;

class MayWait {
 public:
  MayWait(const MayWait&) = default;
  MayWait& operator=(const MayWait&) = default;

 private:
  MayWait() = default;
  friend class MayWaitSource;
};

// The one maker: whoever issues leave to wait derives from it, which is
// plain to see where it happens.
class MayWaitSource {
 protected:
  static MayWait issue() { return MayWait(); }
};

}  // namespace velmora::platform
