/*
 * Carries a request into a child process and its output back out, each on a thread of its own, so
 * that neither pipe has to wait for the other. The two start functions move a pipe end into the
 * thread's body, and the body's outcome travels through a future to PipeThread's join(). An
 * exception thrown in a body lands in that same future.
 */
#include "platform/child_pipes.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/sigpipe_guard.hpp"

namespace velmora::platform {
namespace {

core::Result<void> write_fully(int fd, std::string_view bytes, SigpipeBlocked& sigpipe) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // A write to a pipe without a reader leaves SIGPIPE pending while the signal is blocked;
      // left there, it would be delivered on unblocking.
      if (error == EPIPE) sigpipe.consume_pending();
      return core::fail(os_error_text(error));
    }
    if (put == 0) return core::fail(std::string(kWriteZeroText));
    done += static_cast<std::size_t>(put);
  }
  return {};
}

template <class T, class Body>
core::Result<PipeThread<T>> start_pipe_thread(Body body) {
  std::packaged_task<T()> task(std::move(body));
  std::future<T> outcome = task.get_future();
  try {
    // When the thread cannot be created, the task is destroyed, and with it the body and the pipe
    // end it holds.
    return PipeThread<T>(std::thread(std::move(task)), std::move(outcome));
  } catch (const std::system_error& error) {
    return core::fail(os_error_text(error.code()));
  }
}

}  // namespace

core::Result<void> write_child_stdin(std::string request, UniqueFd input) {
  SigpipeBlocked sigpipe;
  auto outcome = write_fully(input.get(), request, sigpipe);
  if (outcome) outcome = write_fully(input.get(), "\n", sigpipe);
  (void)input.close();  // the end of the child's input
  return outcome;
}

core::Result<std::string> read_child_stdout(UniqueFd output) {
  std::vector<char> buffer(kChildReadBufferSize);
  std::string out;
  while (out.size() < kChildOutputLimit) {
    // The last read is cut to what is left of the limit: after 512 full reads of 8192 bytes,
    // 4194304 are held and a single byte is asked for.
    const std::size_t want = std::min(buffer.size(), kChildOutputLimit - out.size());
    const ssize_t got = ::read(output.get(), buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(os_error_text(errno));
    }
    if (got == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return out;
}

core::Result<PipeThread<core::Result<std::string>>> start_child_stdout_reader(UniqueFd output) {
  return start_pipe_thread<core::Result<std::string>>(
      [fd = std::make_shared<UniqueFd>(std::move(output))]() mutable { return read_child_stdout(std::move(*fd)); });
}

core::Result<PipeThread<core::Result<void>>> start_child_stdin_writer(std::string request, UniqueFd input) {
  return start_pipe_thread<core::Result<void>>(
      [request = std::move(request), fd = std::make_shared<UniqueFd>(std::move(input))]() mutable {
        return write_child_stdin(std::move(request), std::move(*fd));
      });
}

}  // namespace velmora::platform
