#include "platform/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

constexpr std::size_t kKeptErrorBytes = 4096;

std::vector<std::string> child_environment(const CapturedRunRequest& request) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : request.environment) replaced = replaced || change.first == name;
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : request.environment) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// Written on its own thread: a program may answer before it reads its input.
// A socket rather than a pipe, so a reader that goes away gives EPIPE, never SIGPIPE.
void feed(int fd, std::string_view input) {
  while (!input.empty()) {
    const ssize_t sent = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    input.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

// Waits until `stop` is raised or `ended` becomes readable; true for the stop.
bool stop_came_first(const StopSignal& stop, int ended) {
  constexpr int kSliceMs = 20;  // only where the stop has no descriptor
  for (;;) {
    if (stop.stopped()) return true;
    pollfd fds[2] = {{ended, POLLIN, 0}, {stop.wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, stop.wake_fd() >= 0 ? 2 : 1, stop.wake_fd() >= 0 ? -1 : kSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (fds[0].revents & POLLIN)) return stop.stopped();
  }
}

}  // namespace

core::Result<CapturedRun> run_captured(ProcessTree& tree, const CapturedRunRequest& request) {
  int input_ends[2] = {-1, -1};
  if (request.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input_ends) != 0) {
    return core::fail(os_error_text(errno));
  }
  UniqueFd input_ours(input_ends[0]);
  UniqueFd input_theirs(input_ends[1]);
  int output_ends[2] = {-1, -1};
  if (request.read_output && ::pipe2(output_ends, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  UniqueFd output_ours(output_ends[0]);
  UniqueFd output_theirs(output_ends[1]);
  UniqueFd errors(::memfd_create("captured-run-stderr", MFD_CLOEXEC));
  if (errors.get() < 0) return core::fail(os_error_text(errno));

  SpawnRequest spawn;
  spawn.program = request.program;
  spawn.arguments = request.arguments;
  spawn.environment = child_environment(request);
  spawn.writable = request.writable;
  spawn.streams = {request.input ? input_theirs.get() : -1, request.read_output ? output_theirs.get() : -1,
                   errors.get()};
  auto spawned = spawn_process(tree, request.kind, spawn);
  (void)input_theirs.close();
  (void)output_theirs.close();
  VELMORA_TRY(spawned);
  const pid_t pid = *spawned;

  std::thread feeder;
  if (request.input) {
    feeder = std::thread([fd = input_ours.get(), input = *request.input] {
      feed(fd, input);
      ::shutdown(fd, SHUT_WR);
    });
  }
  // The stop watcher may end the process group only while the program is
  // not yet reaped (its pid cannot have been reused then).
  UniqueFd ended;
  std::thread stopper;
  if (request.stop) {
    // Without a descriptor to wake it (none could be made) the run is not stoppable.
    ended = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (ended.get() >= 0) {
      stopper = std::thread([pid, stop = request.stop, fd = ended.get()] {
        if (stop_came_first(*stop, fd)) kill_process_group(pid);
      });
    }
  }
  CapturedRun run;
  if (request.read_output) run.output = read_all(output_ours.get());
  siginfo_t exited{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  if (stopper.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(ended.get(), &one, sizeof one);
    stopper.join();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The program has ended: a feeder still writing (to a helper it left
  // behind that does not read) is stopped; the descriptor stays valid until it is joined.
  if (feeder.joinable()) {
    ::shutdown(input_ours.get(), SHUT_RDWR);
    feeder.join();
  }
  run.status = WIFSIGNALED(status) ? ExitStatus{WTERMSIG(status), true} : ExitStatus{WEXITSTATUS(status), false};
  ::lseek(errors.get(), 0, SEEK_SET);
  run.errors = read_all(errors.get()).substr(0, kKeptErrorBytes);
  return run;
}

}  // namespace velmora::platform
