#include "platform/duplex_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/sigpipe_guard.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

void close_duplex_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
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

core::Result<std::unique_ptr<DuplexChild>> DuplexChild::start(const DuplexChildSpec& spec) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int code = errno;
    close_duplex_fd(in[0]);
    close_duplex_fd(in[1]);
    return core::fail(os_error_text(code));
  }

  std::vector<std::string> owned_args{spec.program.string()};
  owned_args.insert(owned_args.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : owned_args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> owned_env;
  for (const auto& [name, value] : spec.environment) owned_env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : owned_env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!spec.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, spec.working_directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_duplex_fd(in[0]);
  close_duplex_fd(out[1]);
  if (rc != 0) {
    close_duplex_fd(in[1]);
    close_duplex_fd(out[0]);
    return core::fail(os_error_text(rc));
  }
  return std::unique_ptr<DuplexChild>(new DuplexChild(pid, in[1], out[0]));
}

DuplexChild::~DuplexChild() {
  std::lock_guard lock(mutex_);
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
  close_duplex_fd(out_fd_);
}

core::Result<void> DuplexChild::write_all(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (in_fd_ < 0) return core::fail(os_error_text(EPIPE));
  SigpipeBlocked blocked;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(in_fd_, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const int code = errno;
      blocked.consume_pending();
      return core::fail(os_error_text(code));
    }
    if (wrote == 0) return core::fail(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

DuplexChild::BoundedWrite DuplexChild::write_all_bounded(std::string_view bytes, int stop_fd,
                                                        std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  if (in_fd_ < 0) return BoundedWrite::failed;
  SigpipeBlocked blocked;
  // Non-blocking only for this call, so write_all keeps its blocking writes.
  const int flags = ::fcntl(in_fd_, F_GETFL);
  if (flags < 0 || ::fcntl(in_fd_, F_SETFL, flags | O_NONBLOCK) < 0) return BoundedWrite::failed;
  BoundedWrite outcome = BoundedWrite::written;
  while (!bytes.empty()) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      outcome = BoundedWrite::failed;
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
      blocked.consume_pending();
      outcome = BoundedWrite::failed;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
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
