#include "platform/process_spawn.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmora::platform {

namespace {

core::Result<pid_t> spawn_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  if (rc != 0) return core::fail(os_error_text(rc));
  return pid;
}

}  // namespace

std::string ExitStatus::text() const {
  return (by_signal ? "signal: " : "exit status: ") + std::to_string(code);
}

core::Result<ExitStatus> run_to_exit(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto pid = spawn_program(program, arguments, &actions);
  posix_spawn_file_actions_destroy(&actions);
  VELMORA_TRY(pid);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail(os_error_text(errno));
  }
  if (WIFSIGNALED(status)) return ExitStatus{WTERMSIG(status), true};
  return ExitStatus{WEXITSTATUS(status), false};
}

core::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto spawned = spawn_program(program, arguments, nullptr);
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
