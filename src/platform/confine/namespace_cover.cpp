#include "platform/confine/namespace_cover.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::platform {

int cover_in_namespace(int count, char** paths) {
  // The user namespace first: it owns the mount namespace, and joining it
  // is what allows the second join and the mounts.
  if (::setns(3, CLONE_NEWUSER) != 0 || ::setns(4, CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "velmora-confine: the sandbox's namespaces: %s\n", std::strerror(errno));
    return 126;
  }
  int status = 0;
  for (int i = 0; i < count; ++i) {
    const char* path = paths[i];
    struct stat info {};
    if (::stat(path, &info) != 0) continue;  // not in this view: nothing to cover
    constexpr unsigned long kSealed = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    const bool covered =
        S_ISDIR(info.st_mode)
            ? ::mount("tmpfs", path, "tmpfs", MS_RDONLY | kSealed, "size=4096,mode=0755") == 0
            : ::mount("/dev/null", path, nullptr, MS_BIND, nullptr) == 0 &&
                  ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kSealed, nullptr) == 0;
    if (!covered) {
      std::fprintf(stderr, "velmora-confine: %s: %s\n", path, std::strerror(errno));
      status = 126;
    }
  }
  return status;
}

}  // namespace velmora::platform
