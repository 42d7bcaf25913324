#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

namespace velmora::platform {

void run_at_lowered_priority(const std::function<void()>& work) {
  std::exception_ptr failure;
  auto lowered = [&] {
    // getpriority may legitimately answer -1, so errno tells a failure apart.
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, thread, std::min(nice + kLoweredNiceIncrement, 19));
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  try {
    std::thread helper(lowered);
    helper.join();
  } catch (const std::system_error&) {
    work();
    return;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::platform
