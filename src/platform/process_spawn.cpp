#include "platform/process_spawn.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velmora::platform {

namespace {

core::Result<pid_t> spawn_program(ChildKind kind, const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments) {
  SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  if (kind == ChildKind::handed_to_user) request.parent_death_signal = 0;
  return spawn_process(kind, request);
}

}  // namespace

std::string ExitStatus::text() const {
  return (by_signal ? "signal: " : "exit status: ") + std::to_string(code);
}

core::Result<ExitStatus> run_to_exit(ChildKind kind, const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments) {
  auto pid = spawn_program(kind, program, arguments);
  VELMORA_TRY(pid);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail(os_error_text(errno));
  }
  if (WIFSIGNALED(status)) return ExitStatus{WTERMSIG(status), true};
  return ExitStatus{WEXITSTATUS(status), false};
}

core::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto spawned = spawn_program(ChildKind::handed_to_user, program, arguments);
  VELMORA_TRY(spawned);
  const pid_t pid = *spawned;
  // Reap the child when it ends so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace velmora::platform
