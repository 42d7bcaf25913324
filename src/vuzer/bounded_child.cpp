/*
 * Runs one child process under a single poll loop that watches its two output pipes, its exit and
 * the caller's cancellation together. Process owns the pid and descriptors, and its destructor
 * kills and reaps whatever is still running, so an early return leaves no child behind. The loop
 * ends when both pipes have closed and the child is reaped, or at the first failure, which drops
 * the output collected so far.
 */
#include "vuzer/bounded_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/deadline.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::vuzer {
namespace {

// How often a wait looks at a subscription whose owner may have gone (an
// ended turn publishes nothing; its going is seen at the next look).
constexpr std::chrono::milliseconds kCancelLook{50};

std::string child_errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      platform::kill_process_group(pid_);
      reap();
    }
  }

  // Returns the error text, or nothing on success. The write ends are locals, so this process
  // closes its copies on return; if it kept them, the read ends would never report end of file.
  std::optional<std::string> start(platform::ProcessTree& tree, const ChildSpec& spec) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return child_errno_text(errno);
    output = platform::UniqueFd(out_pipe[0]);
    platform::UniqueFd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return child_errno_text(errno);
    errors = platform::UniqueFd(err_pipe[0]);
    platform::UniqueFd err_write(err_pipe[1]);
    platform::SpawnRequest request;
    request.writable = spec.writable;
    request.program = spec.program;
    request.arguments = spec.arguments;
    request.environment = spec.environment;
    request.working_directory = spec.working_directory;
    request.streams = {-1, out_write.get(), err_write.get()};
    auto pid = platform::spawn_process(tree, spec.kind, request);
    if (!pid) return pid.error();
    pid_ = *pid;
    pidfd = platform::open_exit_watch(pid_);
    return std::nullopt;
  }

  void reap() {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  void kill() const { platform::kill_process_group(pid_); }
  bool reaped() const { return reaped_; }
  int status() const { return status_; }

  platform::UniqueFd output;
  platform::UniqueFd errors;
  platform::UniqueFd pidfd;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace

std::expected<ChildEnd, ChildFailure> run_bounded_child(platform::ProcessTree& tree, const ChildSpec& spec) {
  using Kind = ChildFailure::Kind;
  const auto cancelled = [&] { return spec.cancel && spec.cancel->cancelled(); };
  if (cancelled()) return std::unexpected(ChildFailure{Kind::cancelled, {}});
  Process process;
  if (auto failed = process.start(tree, spec)) return std::unexpected(ChildFailure{Kind::start, std::move(*failed)});

  const core::Deadline deadline(spec.time_limit);
  std::array<std::string, 2> streams;
  std::array<platform::UniqueFd*, 2> pipes = {&process.output, &process.errors};
  std::optional<ChildFailure> failure;
  std::array<char, 16384> buffer{};
  // Exit alone does not end the run: output still in the pipes is read first, and a descendant
  // that holds a pipe open keeps the loop going until the deadline.
  while (!failure && (process.output || process.errors || !process.reaped())) {
    // The cancellation is examined first whenever the run wakes.
    if (cancelled()) {
      failure = ChildFailure{Kind::cancelled, {}};
      break;
    }
    if (deadline.expired()) {
      failure = ChildFailure{Kind::timed_out, {}};
      break;
    }
    auto slice = deadline.left();
    // With a subscription and 1000 ms left, the wait is cut to 50 ms.
    if (spec.cancel || !process.pidfd) slice = std::min(slice, kCancelLook);
    // poll ignores an entry whose descriptor is -1 and leaves its revents at 0, so closed pipes
    // and an absent watch need no separate handling. Indexes 0 and 1 must match the order of
    // `pipes` and `streams`.
    std::array<pollfd, 4> fds{{{process.output ? process.output.get() : -1, POLLIN, 0},
                                {process.errors ? process.errors.get() : -1, POLLIN, 0},
                                {process.reaped() || !process.pidfd ? -1 : process.pidfd.get(), POLLIN, 0},
                                {spec.cancel ? spec.cancel->wake_fd() : -1, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(slice.count(), 1))) < 0 && errno != EINTR) {
      failure = ChildFailure{Kind::io, child_errno_text(errno)};
      break;
    }
    for (std::size_t i = 0; i < 2 && !failure; ++i) {
      // Any event leads to a read, hang-up included, because end of file shows only as a read of 0
      // bytes.
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(pipes[i]->get(), buffer.data(), buffer.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        failure = ChildFailure{Kind::io, child_errno_text(errno)};
      } else if (n == 0) {
        (void)pipes[i]->close();
      } else if (n > 0) {
        std::string& kept = streams[i];
        kept.append(buffer.data(), static_cast<std::size_t>(n));
        // With a limit of 1000, 900 bytes kept and 300 arriving, the first 200 are erased; without
        // keep_tail the same read fails the run.
        if (kept.size() > spec.stream_limit) {
          if (!spec.keep_tail) failure = ChildFailure{Kind::too_large, {}};
          else kept.erase(0, kept.size() - spec.stream_limit);
        }
      }
    }
    // Without a pidfd the exit is taken once both pipes have ended.
    const bool ended = process.pidfd ? fds[2].revents != 0 : (!process.output && !process.errors);
    if (!failure && !process.reaped() && ended) process.reap();
  }
  // The whole group is killed even if the child itself was reaped, since its descendants may still
  // be running.
  if (failure) {
    process.kill();
    if (!process.reaped()) process.reap();
    return std::unexpected(std::move(*failure));
  }
  // A stop raised as the child finished still wins over its result.
  if (cancelled()) return std::unexpected(ChildFailure{Kind::cancelled, {}});
  const int status = process.status();
  ChildEnd end;
  end.by_signal = WIFSIGNALED(status);
  end.code = end.by_signal ? WTERMSIG(status) : WEXITSTATUS(status);
  end.output = std::move(streams[0]);
  end.errors = std::move(streams[1]);
  return end;
}

}  // namespace velmora::vuzer
