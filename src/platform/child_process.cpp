/*
 * Runs a program with its output and error streams on pipes and ties its life to one object.
 * start() makes the pipes, has the process spawned and keeps the read ends; the owner then reads
 * lines until the output ends, reads the errors and calls wait(). Reaping happens in wait() alone,
 * also for the destructor, and reaped_ records it under the mutex.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/spawn.hpp"

namespace velmora::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

core::Result<std::unique_ptr<ChildProcess>> ChildProcess::start(ProcessTree& tree, ChildKind kind,
                                                                const std::filesystem::path& program,
                                                                const std::vector<std::string>& arguments) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int code = errno;
    close_fd(out[0]);
    close_fd(out[1]);
    return core::fail(os_error_text(code));
  }

  SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.streams = {-1, out[1], err[1]};
  auto pid = spawn_process(tree, kind, request);
  // The parent's write ends must go whether or not the spawn worked: while one stays open, reading
  // never meets the end of the output.
  close_fd(out[1]);
  close_fd(err[1]);
  if (!pid) {
    close_fd(out[0]);
    close_fd(err[0]);
    return core::fail(std::move(pid.error()));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(*pid, out[0], err[0]));
}

ChildProcess::ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}

ChildProcess::~ChildProcess() {
  {
    // The kill comes before wait(), which would otherwise block until the program ended by itself.
    std::lock_guard lock(mutex_);
    // The program and whatever it started end together.
    if (!reaped_) kill_process_group(pid_);
  }
  (void)wait();
  kill_process_group(pid_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Bytes after a line feed stay in out_buffer_ for the next call: "ab", a line feed and "cd" before
// the end give "ab", then "cd", then nothing. A read error counts as the end.
std::optional<std::string> ChildProcess::read_output_line() {
  while (true) {
    if (const auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    if (out_ended_) {
      if (out_buffer_.empty()) return std::nullopt;
      return std::exchange(out_buffer_, {});
    }
    char chunk[4096];
    const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      out_ended_ = true;
      continue;
    }
    out_buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string ChildProcess::read_error_output() {
  std::string text;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::read(err_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

int ChildProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return exit_code_.value_or(-1);
  }
  // waitpid runs without the mutex, so terminate() can still signal the program while this call
  // blocks.
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  reaped_ = true;
  // An exit with 3 gives 3; an end by a signal or a failed waitpid gives -1.
  exit_code_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *exit_code_;
}

void ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(pid_, SIGTERM);
}

}  // namespace velmora::platform
