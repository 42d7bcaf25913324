#include "platform/confine/shared_memory_filter.hpp"

#include <seccomp.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velmora::platform {

std::string refuse_unbounded_shared_memory() {
  const std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
  if (!filter) return "seccomp: cannot make a filter";
  // EPERM, not ENOSYS: a caller that would fall back to an unnamed file in
  // /dev/shm still meets that folder's bound, and one that cannot is told
  // it is refused rather than that the kernel is old.
  for (const int call : {SCMP_SYS(memfd_create), SCMP_SYS(shmget)}) {
    if (const int error = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 0); error != 0) {
      return std::string("seccomp: ") + std::strerror(-error);
    }
  }
  if (const int error = seccomp_load(filter.get()); error != 0) return std::string("seccomp: ") + std::strerror(-error);
  return {};
}

}  // namespace velmora::platform
