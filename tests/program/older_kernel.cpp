// older_kernel WHAT PROGRAM ARGUMENT...
// Runs PROGRAM on what looks like an older or stricter kernel, by a seccomp
// filter that everything it starts inherits. WHAT is one of:
//   no-user-namespaces: clone and unshare with CLONE_NEWUSER are refused
//     (EPERM, as a kernel that forbids them answers), and clone3, whose
//     flags a filter cannot read, is hidden (ENOSYS: callers fall back to
//     clone);
//   no-landlock: landlock_create_ruleset is missing (ENOSYS, as before
//     Linux 5.13), so Landlock's ABI reads as 0.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

sock_filter kNoUserNamespaces[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 3),
    // The flags are the first argument of both (its low 32 bits hold CLONE_NEWUSER).
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

sock_filter kNoLandlock[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

template <std::size_t N>
sock_fprog program_of(sock_filter (&filter)[N]) {
  return sock_fprog{static_cast<unsigned short>(N), filter};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (argc < 3 || (what != "no-user-namespaces" && what != "no-landlock")) {
    std::fprintf(stderr, "usage: older_kernel no-user-namespaces|no-landlock PROGRAM ARGUMENT...\n");
    return 2;
  }
  sock_fprog program = what == "no-landlock" ? program_of(kNoLandlock) : program_of(kNoUserNamespaces);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "older_kernel: %s\n", std::strerror(errno));
    return 2;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "older_kernel: %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
