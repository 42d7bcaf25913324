// The end of the program's tree where the program runs in a container: its
// session and process group leaders are outside its pid namespace, so
// /proc gives 0 for both, for it and for every child that kept them.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/descendants.hpp"

namespace velmora::platform {
namespace {

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A child that waits to be killed.
pid_t sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// Whether `pid`, a child, was killed within two seconds.
bool killed_soon(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// In the namespace (as its first process): a child that kept the group, one
// in a group of its own, one in a spared session of its own; what each end
// did to them, written to `report`.
[[noreturn]] void end_in_namespace(int report) {
  std::string said;
  if (::getsid(0) != 0 || ::getpgrp() != 0) {
    said = "the session and group read as " + std::to_string(::getsid(0)) + " and " + std::to_string(::getpgrp());
  } else {
    const pid_t same_group = sleeper();
    const pid_t own_group = sleeper();
    (void)::setpgid(own_group, own_group);
    int ready[2];
    (void)::pipe(ready);
    const pid_t handed_over = ::fork();
    if (handed_over == 0) {
      (void)::setsid();
      (void)!::write(ready[1], "s", 1);
      for (;;) ::pause();
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    spare_handed_over_session(handed_over);

    end_descendants(DescendantScope::own_process_group);
    said += killed_soon(same_group) ? "group: kept group ended" : "group: kept group lives";
    said += killed_soon(own_group) ? ", own group ended" : ", own group lives";
    end_descendants(DescendantScope::all);
    said += killed_soon(own_group) ? "; all: own group ended" : "; all: own group lives";
    said += killed_soon(handed_over) ? ", handed over ended" : ", handed over lives";
  }
  (void)!::write(report, said.data(), said.size());
  ::_exit(0);
}

// Runs `end_in_namespace` in user, pid and mount namespaces of its own with
// a /proc of the new pid namespace; what it reported, or "" where the
// kernel gives no such namespaces to this user.
std::string report_from_namespace() {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t outer = ::fork();
  if (outer == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(0);
    (void)write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      ::_exit(0);
    }
    const pid_t first = ::fork();
    if (first == 0) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        ::_exit(0);
      }
      end_in_namespace(report[1]);
    }
    int status = 0;
    (void)::waitpid(first, &status, 0);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  (void)::waitpid(outer, &status, 0);
  return said;
}

TEST(DescendantsInAContainer, EndsTheTreeWhoseSessionAndGroupReadAsZero) {
  const std::string said = report_from_namespace();
  if (said.empty()) GTEST_SKIP() << "this kernel gives no user and pid namespaces here";
  EXPECT_EQ(said,
            "group: kept group ended, own group lives; "
            "all: own group ended, handed over lives");
}

}  // namespace
}  // namespace velmora::platform
