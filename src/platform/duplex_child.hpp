#pragma once
// A program that talks over its standard input and output: started from an
// argument vector with an explicit environment and working folder, its
// standard error thrown away (/dev/null), in a process group of its own so
// that whatever it starts ends with it. Dropping the object kills the whole
// group and reaps the program.
#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/process_spawn.hpp"
#include "platform/sandbox.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

struct DuplexChildSpec {
  ChildKind kind = ChildKind::harness_worker;  // the sandbox it runs in
  std::filesystem::path program;
  std::vector<std::string> arguments;  // not including the program itself
  // The whole environment of the child, in this order ("NAME", "value").
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path working_directory;  // empty: the caller's
  // See SpawnRequest: what this process's end sends the child, the folders
  // it may change and the user's grant to write as the user.
  int parent_death_signal = SIGKILL;
  std::vector<std::filesystem::path> writable;
  bool writes_as_user = false;
  // See SpawnRequest: the host's loopback ports on which it serves.
  std::vector<std::uint16_t> served_ports;
  // See SpawnRequest: the projects it works in, and whether it does
  // nothing before its first input.
  std::vector<std::filesystem::path> projects;
  bool idle_until_input = false;
};

// The current process's environment as name/value pairs, in its own order.
std::vector<std::pair<std::string, std::string>> environment_pairs();

class DuplexChild {
 public:
  // The system's error text when the pipes or the process cannot be made.
  // Forked on `tree`'s thread (spawn.hpp).
  static core::Result<std::unique_ptr<DuplexChild>> start(ProcessTree& tree, const DuplexChildSpec& spec);
  ~DuplexChild();
  DuplexChild(const DuplexChild&) = delete;
  DuplexChild& operator=(const DuplexChild&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the child's standard output (owned by this object).
  int output_fd() const { return out_fd_; }
  // Readable once the program has ended, reaped or not; -1 when the kernel
  // gave no such descriptor. A sandbox's bubblewrap may end while a process
  // it started before its namespace was tied to it still holds the output,
  // so the end of the output alone does not tell that the program is gone.
  int exit_fd() const { return exit_watch_.get(); }
  // Writes every byte to the child's standard input, giving up when
  // `stop_fd` (-1: none) becomes readable or `deadline` passes while the
  // child does not take its input, so a child that stops reading can neither
  // stall nor outlast its caller. On `failed`, `failure` (when given) gets
  // the system's text (a broken pipe once the child has gone). Never raises
  // SIGPIPE.
  enum class BoundedWrite { written, failed, stopped, timed_out };
  BoundedWrite write_all_bounded(std::string_view bytes, int stop_fd, std::chrono::steady_clock::time_point deadline,
                                 std::string* failure = nullptr);
  // Whether the program still runs; reaps it when it has ended.
  bool running();
  // How the program ended, once running() has seen it end and reaped it.
  std::optional<ExitStatus> exit_status();
  // Kills the program and its group now; the pipes stay open (a reader
  // then sees the end of the output) and the object still reaps it.
  void kill();

 private:
  DuplexChild(pid_t pid, int in_fd, int out_fd)
      : pid_(pid), in_fd_(in_fd), out_fd_(out_fd), exit_watch_(open_exit_watch(pid)) {}

  std::mutex input_mutex_;  // one write at a time on the input end
  std::mutex mutex_;        // guards reaped_
  pid_t pid_;
  int in_fd_;
  int out_fd_;
  UniqueFd exit_watch_;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

}  // namespace velmora::platform
