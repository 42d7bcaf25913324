#include "platform/descriptor_reserve.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::platform {

bool is_descriptor_exhaustion(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::chrono::milliseconds accept_retry_pause(int error) {
  return is_descriptor_exhaustion(error) ? kAcceptExhaustedPause : std::chrono::milliseconds{0};
}

std::optional<std::size_t> open_descriptor_count() {
  struct stat folder_stat{};
  // At least the standard streams are open: a size of 0 is a kernel that
  // does not count them there.
  if (::stat("/proc/self/fd", &folder_stat) == 0 && folder_stat.st_size > 0) {
    return static_cast<std::size_t>(folder_stat.st_size);
  }
  UniqueFd folder(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  std::size_t open = 0;
  alignas(8) char entries[4096];
  while (true) {
    const long got = ::syscall(SYS_getdents64, folder.get(), entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // d_reclen and d_name of a struct linux_dirent64: after d_ino and d_off.
      unsigned short length = 0;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      if (name[0] != '.') ++open;
      at += length;
    }
  }
  // The folder's own descriptor was counted and is closed now.
  return open - 1;
}

bool descriptors_running_short() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const rlim_t headroom = std::min<rlim_t>(kDescriptorHeadroom, limit.rlim_cur / 4);
  const auto open = open_descriptor_count();
  if (!open) return true;  // not even one to spare for the count
  return *open + headroom > limit.rlim_cur;
}

bool SpareDescriptor::release() {
  if (!fd_) return false;
  (void)fd_.close();
  return true;
}

bool SpareDescriptor::restore() {
  if (!fd_) fd_ = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return held();
}

}  // namespace velmora::platform
