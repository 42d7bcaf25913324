#include "platform/duplex_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/os_error.hpp"
#include "platform/sigpipe_guard.hpp"
#include "platform/spawn.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

void close_duplex_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How long a killed child's processes may take to let go of its output.
constexpr int kLastWriterWaitMs = 2000;

// Waits until no process holds the write end of the output pipe any more:
// each writer closes it only in its exit, after giving up its memory. The
// process we started may be reaped while those it started (in a sandbox,
// the namespace's processes, killed with it) are still ending. Nothing is
// read: poll reports the hang-up whatever the pipe holds.
void wait_for_last_writer(int fd) {
  if (fd < 0) return;
  pollfd entry{fd, 0, 0};
  int left = kLastWriterWaitMs;
  while (left > 0) {
    const auto start = std::chrono::steady_clock::now();
    const int ready = ::poll(&entry, 1, left);
    if (ready > 0) return;  // POLLHUP (or POLLERR/POLLNVAL): no writer remains
    if (ready == 0 || errno != EINTR) return;
    left -= static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> environment_pairs() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    pairs.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return pairs;
}

core::Result<std::unique_ptr<DuplexChild>> DuplexChild::start(ProcessTree& tree, const DuplexChildSpec& spec) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int code = errno;
    close_duplex_fd(in[0]);
    close_duplex_fd(in[1]);
    return core::fail(os_error_text(code));
  }

  SpawnRequest request;
  request.program = spec.program;
  request.arguments = spec.arguments;
  request.environment.emplace();
  for (const auto& [name, value] : spec.environment) request.environment->push_back(name + "=" + value);
  request.working_directory = spec.working_directory;
  request.streams = {in[0], out[1], -1};
  request.parent_death_signal = spec.parent_death_signal;
  request.writable = spec.writable;
  request.writes_as_user = spec.writes_as_user;
  request.served_ports = spec.served_ports;
  request.projects = spec.projects;
  request.idle_until_input = spec.idle_until_input;
  auto pid = spawn_process(tree, spec.kind, request);
  close_duplex_fd(in[0]);
  close_duplex_fd(out[1]);
  if (!pid) {
    close_duplex_fd(in[1]);
    close_duplex_fd(out[0]);
    return core::fail(std::move(pid.error()));
  }
  return std::unique_ptr<DuplexChild>(new DuplexChild(*pid, in[1], out[0]));
}

DuplexChild::~DuplexChild() {
  std::scoped_lock lock(input_mutex_, mutex_);
  close_duplex_fd(in_fd_);
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // The leader is gone; whatever it left in its group goes with it.
    ::kill(-pid_, SIGKILL);
  }
  // None of them outlives this object.
  wait_for_last_writer(out_fd_);
  close_duplex_fd(out_fd_);
}

DuplexChild::BoundedWrite DuplexChild::write_all_bounded(std::string_view bytes, int stop_fd,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        std::string* failure) {
  const auto fail_with = [failure](int code) {
    if (failure) *failure = os_error_text(code);
    return BoundedWrite::failed;
  };
  // Its own lock, so kill() is never held up by a write that waits.
  std::lock_guard lock(input_mutex_);
  if (in_fd_ < 0) return fail_with(EPIPE);
  SigpipeBlocked blocked;
  const int flags = ::fcntl(in_fd_, F_GETFL);
  if (flags < 0 || ::fcntl(in_fd_, F_SETFL, flags | O_NONBLOCK) < 0) return fail_with(errno);
  BoundedWrite outcome = BoundedWrite::written;
  while (!bytes.empty()) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      outcome = fail_with(errno);
      break;
    }
    if (fds[0].revents & POLLIN) {
      outcome = BoundedWrite::stopped;
      break;
    }
    if (ready == 0) {
      outcome = BoundedWrite::timed_out;
      break;
    }
    const ssize_t wrote = ::write(in_fd_, bytes.data(), bytes.size());
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (wrote <= 0) {
      const int code = wrote < 0 ? errno : EPIPE;
      blocked.consume_pending();
      outcome = fail_with(code);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    // A child that takes its input a little at a time is held to the same limit.
    if (!bytes.empty() && std::chrono::steady_clock::now() >= deadline) {
      outcome = BoundedWrite::timed_out;
      break;
    }
  }
  ::fcntl(in_fd_, F_SETFL, flags);
  return outcome;
}

void DuplexChild::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool DuplexChild::running() {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) {
    reaped_ = true;
    status_ = WIFSIGNALED(status) ? ExitStatus{WTERMSIG(status), true} : ExitStatus{WEXITSTATUS(status), false};
  }
  return !reaped_;
}

std::optional<ExitStatus> DuplexChild::exit_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace velmora::platform
