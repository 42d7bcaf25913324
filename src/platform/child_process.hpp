#pragma once
// A program started from an argument vector (never a shell) whose standard
// output and error come back through pipes; standard input is /dev/null.
// Dropping a child that still runs kills and reaps it.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/sandbox.hpp"

namespace velmora::platform {

class ChildProcess {
 public:
  // The system's error text when the pipes or the process cannot be made.
  // Forked on `tree`'s thread (spawn.hpp).
  static core::Result<std::unique_ptr<ChildProcess>> start(ProcessTree& tree, ChildKind kind,
                                                           const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line feed; nothing once the
  // output has ended. Blocks until a line or the end arrives.
  std::optional<std::string> read_output_line();
  // The rest of standard error. (Read it after the output has ended: a
  // program that fills the error pipe first would otherwise wait on us.)
  std::string read_error_output();
  // Waits for the end: the exit code, or -1 when a signal ended the program.
  int wait();
  // Asks a running program to end (SIGTERM); nothing once it was reaped.
  void terminate();

 private:
  ChildProcess(pid_t pid, int out_fd, int err_fd);

  std::mutex mutex_;  // guards reaped_ against a concurrent terminate()
  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
  std::string out_buffer_;
  bool out_ended_ = false;
};

}  // namespace velmora::platform
