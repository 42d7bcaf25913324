// The program's process tree: its end asks before it kills and spares the
// sessions handed to the user, also in a container (whose session and group
// leaders are outside its pid namespace, so /proc gives 0 for both); the
// zombies it adopts are collected and those of the spawner's own children
// are left to their owners; a sandbox's network helper ends with its sandbox.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process_tree.hpp"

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

// Whether `pid`, a child, ended by a signal within two seconds.
bool ended_soon(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// In the namespace (as its first process): a child that kept the group, one
// in a group of its own, one in a spared session of its own; what the end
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
    ProcessTree tree;
    tree.spare_session(handed_over);
    tree.end();
    said += ended_soon(same_group) ? "kept group ended" : "kept group lives";
    said += ended_soon(own_group) ? ", own group ended" : ", own group lives";
    said += ended_soon(handed_over) ? ", handed over ended" : ", handed over lives";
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

TEST(ProcessTreeInAContainer, EndsTheTreeWhoseSessionAndGroupReadAsZero) {
  const std::string said = report_from_namespace();
  if (said.empty()) GTEST_SKIP() << "this kernel gives no user and pid namespaces here";
  EXPECT_EQ(said, "kept group ended, own group ended, handed over lives");
}


// Runs `body` in a child process of its own (the subreaper and the tree are
// process-wide), which writes what it found to the pipe it is given; what
// it wrote.
std::string report_from_child(void (*body)(std::string&)) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    std::string said;
    body(said);
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  (void)::waitpid(child, &status, 0);
  return said;
}

int cleaned_fd = -1;

// How a child ended: "exit N" or "signal N"; "running" when it has not
// within two seconds.
std::string how_ended(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "running";
}

// Named as the daemons that clean up after themselves: one that does on
// SIGTERM (writes to `cleaned_fd`, exits 0), one that ignores SIGTERM, and
// one left an orphan by a middle process; and a helper of another name
// that would clean up on SIGTERM too. The end asks the daemons first and
// kills what stays after the grace; the helper it kills at once.
TEST(ProcessTreeEnd, AsksTheDaemonsFirstAndKillsTheRest) {
  const std::string said = report_from_child([](std::string& found) {
    ProcessTree tree;
    tree.adopt_orphans();
    int cleaned[2];
    int ready[2];
    int orphan_pipe[2];
    if (::pipe(cleaned) != 0 || ::pipe(ready) != 0 || ::pipe(orphan_pipe) != 0) {
      found = "no pipe";
      return;
    }
    cleaned_fd = cleaned[1];
    // A child named `name` that does `on_term` with SIGTERM.
    const auto start = [&](const char* name, void (*on_term)(int)) {
      const pid_t child = ::fork();
      if (child == 0) {
        (void)::prctl(PR_SET_NAME, name);
        ::signal(SIGTERM, on_term);
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
      }
      return child;
    };
    const auto clean_up = [](int) {
      (void)!::write(cleaned_fd, "c", 1);
      ::_exit(0);
    };
    const pid_t tidy = start("dbus-daemon", clean_up);
    const pid_t stubborn = start("at-spi-bus-laun", SIG_IGN);
    const pid_t helper = start("WebKitNetworkPr", clean_up);
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t orphan = start("at-spi2-registr", SIG_IGN);
      (void)!::write(orphan_pipe[1], &orphan, sizeof orphan);
      for (;;) ::pause();
    }
    char byte = 0;
    for (int i = 0; i < 4; ++i) (void)!::read(ready[0], &byte, 1);
    pid_t orphan = 0;
    (void)!::read(orphan_pipe[0], &orphan, sizeof orphan);

    tree.end();
    ::close(cleaned[1]);
    found += "tidy " + how_ended(tidy);
    found += ", stubborn " + how_ended(stubborn);
    found += ", helper " + how_ended(helper);
    found += ", middle " + how_ended(middle);
    // The middle's orphan is this process's now, adopted.
    found += ", orphan " + how_ended(orphan);
    std::string cleaned_by;
    while (::read(cleaned[0], &byte, 1) == 1) cleaned_by += byte;
    found += "; cleaned up " + std::to_string(cleaned_by.size());
  });
  EXPECT_EQ(said, "tidy exit 0, stubborn signal 9, helper signal 9, middle signal 9, orphan signal 9; cleaned up 1");
}

bool is_zombie_or_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The tree's thread collects the zombie of an orphan it adopted, and leaves
// the zombie of a child it forked for the spawner to its owner's wait.
TEST(ProcessTreeReaping, CollectsAdoptedZombiesAndLeavesThoseOfItsOwnChildren) {
  const std::string said = report_from_child([](std::string& found) {
    ProcessTree tree;
    tree.adopt_orphans();
    const auto own = tree.fork_child([](const void*) { ::_exit(3); }, nullptr, ForkedChild::own_group);
    if (!own) {
      found = own.error();
      return;
    }
    int release[2];
    int named[2];
    if (::pipe(release) != 0 || ::pipe(named) != 0) {
      found = "no pipe";
      return;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t orphan = ::fork();
      if (orphan == 0) {
        ::close(release[1]);
        char byte = 0;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
      }
      (void)!::write(named[1], &orphan, sizeof orphan);
      ::_exit(0);
    }
    pid_t orphan = 0;
    (void)!::read(named[0], &orphan, sizeof orphan);
    int status = 0;
    (void)::waitpid(middle, &status, 0);
    ::close(release[1]);  // the orphan, adopted by now, ends
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::kill(orphan, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    found += ::kill(orphan, 0) == 0 ? "adopted zombie left" : "adopted zombie collected";
    found += is_zombie_or_gone(*own) ? "" : "; own child still runs";
    found += ", own child " + how_ended(*own);
  });
  EXPECT_EQ(said, "adopted zombie collected, own child exit 3");
}

// Whether `pid` is gone and reaped within ten seconds (a zombie still
// answers a kill of signal 0).
bool reaped_soon(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A helper watched with its sandbox: killed and reaped once the sandbox
// has ended; reaped when it ends first, its sandbox left running.
TEST(ProcessTreeSandboxHelpers, EndWithTheirSandboxAndAreReapedWhenTheyEndFirst) {
  const std::string said = report_from_child([](std::string& found) {
    ProcessTree tree;
    const auto waits = [](const void*) {
      for (;;) ::pause();
    };
    const auto sandbox = tree.fork_child(waits, nullptr, ForkedChild::own_group);
    const auto helper = tree.fork_child(waits, nullptr, ForkedChild::own_group);
    const auto lasting_sandbox = tree.fork_child(waits, nullptr, ForkedChild::own_group);
    const auto quitting_helper = tree.fork_child([](const void*) { ::_exit(0); }, nullptr, ForkedChild::own_group);
    if (!sandbox || !helper || !lasting_sandbox || !quitting_helper) {
      found = "no fork";
      return;
    }
    tree.end_with_sandbox(*sandbox, *helper);
    tree.end_with_sandbox(*lasting_sandbox, *quitting_helper);
    found += reaped_soon(*quitting_helper) ? "quitting helper reaped" : "quitting helper left";
    found += ::kill(*lasting_sandbox, 0) == 0 ? ", its sandbox runs" : ", its sandbox ended";
    found += ::kill(*helper, 0) == 0 ? ", helper runs" : ", helper ended early";
    ::kill(*sandbox, SIGKILL);
    (void)::waitpid(*sandbox, nullptr, 0);
    found += reaped_soon(*helper) ? ", helper ended with its sandbox" : ", helper outlived its sandbox";
    ::kill(*lasting_sandbox, SIGKILL);
    (void)::waitpid(*lasting_sandbox, nullptr, 0);
  });
  EXPECT_EQ(said, "quitting helper reaped, its sandbox runs, helper runs, helper ended with its sandbox");
}

}  // namespace
}  // namespace velmora::platform
