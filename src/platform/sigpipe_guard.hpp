#pragma once
// Writing into a pipe whose reader is gone raises SIGPIPE, which would end the
// process. While a SigpipeBlocked lives the signal is blocked on this thread;
// consume_pending() takes one raised by our own write off the thread's queue
// before the write's error is handed back.
#include <pthread.h>
#include <signal.h>

namespace velmora::platform {

class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~SigpipeBlocked() {
    consume_pending();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  void consume_pending() {
    const timespec now{0, 0};
    while (sigtimedwait(&set_, nullptr, &now) == SIGPIPE) {
    }
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace velmora::platform
