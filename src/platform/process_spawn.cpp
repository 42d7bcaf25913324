/*
 * Starts programs through one shared helper and differs in who waits for the child afterwards. A
 * blocking run reaps it on the calling thread, a bounded run polls and passes a child that
 * outlasts the limit to a detached thread, and a detached start passes it on at once. Each pid is
 * reaped in one place, since the system may reuse its number after that.
 */
#include "platform/process_spawn.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace velmora::platform {

namespace {

core::Result<pid_t> spawn_program(ProcessTree& tree, ChildKind kind, const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments) {
  SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  if (kind == ChildKind::handed_to_user) request.parent_death_signal = 0;
  return spawn_process(tree, kind, request);
}

// Reaps the child when it ends so it never lingers as a zombie.
void reap_in_background(pid_t pid) {
  // The pid is captured by value because the thread outlives this call; it stays blocked until the
  // child ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Takes the raw waitpid status: 512 gives exit code 2, 9 gives signal 9.
ExitStatus exit_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{WTERMSIG(status), true};
  return ExitStatus{WEXITSTATUS(status), false};
}

}  // namespace

std::string ExitStatus::text() const {
  return (by_signal ? "signal: " : "exit status: ") + std::to_string(code);
}

core::Result<ExitStatus> run_to_exit(ProcessTree& tree, ChildKind kind, const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments) {
  auto pid = spawn_program(tree, kind, program, arguments);
  VELMORA_TRY(pid);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail(os_error_text(errno));
  }
  return exit_status(status);
}

core::Result<std::optional<ExitStatus>> run_to_exit_within(ProcessTree& tree, ChildKind kind,
                                                           const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           std::chrono::milliseconds limit) {
  auto pid = spawn_program(tree, kind, program, arguments);
  VELMORA_TRY(pid);
  // Counted from after the start, so the time spent forking does not use up the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A launcher that hands the target on ends within a few milliseconds; the
  // short first pauses answer it at once, the longer ones cost little.
  auto pause = std::chrono::milliseconds(2);
  // The child is checked before the deadline, so even a zero limit looks once. Pauses run 2, 4, 8,
  // 16, 32, then 50 ms.
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(*pid, &status, WNOHANG);
    if (ended == *pid) return exit_status(status);
    // A child still running gives 0, which passes both tests.
    if (ended < 0 && errno != EINTR) return core::fail(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  reap_in_background(*pid);
  // An empty optional is a success here: the program started and still runs.
  return std::optional<ExitStatus>();
}

core::Result<void> spawn_detached(ProcessTree& tree, const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments) {
  auto spawned = spawn_program(tree, ChildKind::handed_to_user, program, arguments);
  VELMORA_TRY(spawned);
  reap_in_background(*spawned);
  return {};
}

}  // namespace velmora::platform
