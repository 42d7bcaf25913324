/*
 * Checks an Office document's size and leading bytes, pipes it through a Node.js script in a child
 * process and returns the PDF that comes back. ConverterProcess owns the child and the parent's
 * pipe ends, and run_converter moves the bytes with one poll loop over input, output and process
 * exit. A result is returned only when the transfer finished, the exit status was 0 and the output
 * passed PDF validation. On an early return the ConverterProcess destructor ends a child that has
 * not been reaped.
 */
#include "attachments/office_to_pdf.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "attachments/preview_kind.hpp"
#include "core/deadline.hpp"
#include "platform/durable_files.hpp"
#include "platform/program_names.hpp"
#include "platform/sigpipe_guard.hpp"
#include "platform/spawn.hpp"

namespace velmora::attachments {

namespace {

constexpr std::array<std::uint8_t, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<std::uint8_t, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};
constexpr std::size_t kConverterReadBuffer = 64 * 1024;

// The size test comes first so that the comparison never reads past a short input: three bytes
// cannot match a four-byte signature.
template <std::size_t N>
bool starts_with_bytes(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& signature) {
  return bytes.size() >= N && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// Compares only the container's leading bytes, so a pptx labelled "docx" passes here and is left
// to the converter. Formats match exactly, so "DOCX" is refused. An input of exactly 16 MiB is
// still accepted.
bool is_accepted_document(std::span<const std::uint8_t> document, std::string_view format) {
  if (document.size() > kMaxOfficeConversionInput) return false;
  if (format == "doc" || format == "ppt") return starts_with_bytes(document, kCompoundFileSignature);
  if (format == "docx" || format == "pptx") return starts_with_bytes(document, kZipSignature);
  return false;
}

core::Result<std::vector<std::uint8_t>> conversion_failure(std::string_view text) { return core::fail(std::string(text)); }

// The converter and everything it starts form one process group, so the
// whole group is killed when the conversion stops waiting for it.
class ConverterProcess {
 public:
  ConverterProcess() = default;
  ConverterProcess(const ConverterProcess&) = delete;
  ConverterProcess& operator=(const ConverterProcess&) = delete;
  ~ConverterProcess() {
    // The negated pid addresses the process group. The test for a positive pid matters: after a
    // failed spawn pid_ is -1, and negating it would signal process 1. A reaped pid is skipped
    // because the system may have given it to another process.
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // On success the parent keeps the write end of input, the read end of output and a pidfd that
  // becomes readable at exit. When only the pidfd fails, pid_ is already set, so the destructor
  // still ends the child.
  bool start(platform::ProcessTree& tree, const std::filesystem::path& program,
             const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::filesystem::path& cwd) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    // The child's ends are locals, closed in the parent when start returns. If the parent kept
    // out_write, the output pipe would never reach its end and the read loop would run into the
    // deadline.
    platform::UniqueFd in_read(in_pipe[0]);
    input = platform::UniqueFd(in_pipe[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    output = platform::UniqueFd(out_pipe[0]);
    platform::UniqueFd out_write(out_pipe[1]);

    platform::SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = environment;
    request.working_directory = cwd;
    request.streams = {in_read.get(), out_write.get(), -1};
    auto spawned = platform::spawn_process(tree, platform::ChildKind::office_tool, request);
    if (!spawned) {
      pid_ = -1;
      return false;
    }
    pid_ = *spawned;
    pidfd = platform::open_exit_watch(pid_);
    return static_cast<bool>(pidfd);
  }

  // The exit status once the process has ended; -1 for a signal.
  int reap() {
    // waitpid is repeated when a signal interrupts it. Setting reaped_ keeps the destructor from
    // signalling this pid again.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  platform::UniqueFd input;
  platform::UniqueFd output;
  platform::UniqueFd pidfd;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Failed and TimedOut may be returned while the child still runs, so the caller must let the
// ConverterProcess go out of scope to end it.
enum class Outcome { Done, Failed, TimedOut };

// Writes the document and reads the output at the same time (a converter
// that writes before it has read everything cannot block), then waits for
// the exit; all within one deadline.
Outcome run_converter(ConverterProcess& process, std::span<const std::uint8_t> document, std::uint64_t max_output,
                      const core::Deadline& deadline, std::vector<std::uint8_t>& output, int& status) {
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the whole
  // program; with it held back, the write fails with EPIPE instead. The input is made non-blocking
  // because a blocking write of a large document could wait for the child to read it all, even
  // after poll reported room.
  platform::SigpipeBlocked sigpipe;
  ::fcntl(process.input.get(), F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  // Closing gives the child its end of input. The write branch closes only after a write of more
  // than zero bytes, so an empty document would otherwise stay open.
  if (document.empty()) (void)process.input.close();
  bool failed = false;
  bool exited = false;
  std::array<std::uint8_t, kConverterReadBuffer> buffer{};
  // Runs until output has ended, input is closed and the exit is seen, in whatever order these
  // happen.
  while (process.output || process.input || !exited) {
    const int left = deadline.left_for_poll(std::chrono::milliseconds(1000));
    if (left <= 0) return Outcome::TimedOut;
    // poll ignores negative descriptors and leaves their revents at 0, so a finished stream drops
    // out while the indexes stay fixed.
    std::array<pollfd, 3> fds{{{process.output ? process.output.get() : -1, POLLIN, 0},
                                {process.input ? process.input.get() : -1, POLLOUT, 0},
                                {exited ? -1 : process.pidfd.get(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), left);
    if (ready < 0 && errno != EINTR) return Outcome::Failed;
    // Tests for any event rather than POLLIN alone, because a closed writer may show up only as
    // POLLHUP; the read then returns 0 and ends the stream.
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(process.output.get(), buffer.data(), buffer.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        failed = true;
        (void)process.output.close();
      } else if (n == 0) {
        (void)process.output.close();
      } else if (n > 0) {
        output.insert(output.end(), buffer.begin(), buffer.begin() + n);
        // Checked after the append, so the buffer may pass the limit by up to one 64 KiB read
        // before the conversion is given up. Output of exactly max_output bytes is accepted.
        if (output.size() > max_output) return Outcome::Failed;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::write(process.input.get(), document.data() + written, document.size() - written);
      // An error here, such as EPIPE from a child that closed its input, is remembered rather than
      // returned, so the loop still drains the output and reaps the child.
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        failed = true;
        (void)process.input.close();
      } else if (n > 0) {
        // A pipe may take only part of the data: if 65536 bytes of a 100000-byte document go in,
        // the next write starts at offset 65536 with 34464 left.
        written += static_cast<std::size_t>(n);
        if (written == document.size()) (void)process.input.close();
      }
    }
    if (fds[2].revents != 0) {
      exited = true;
      status = process.reap();
      // Input the converter never read is a failure, but its output still
      // drains below until the pipe ends.
      if (process.input) {
        failed = true;
        (void)process.input.close();
      }
    }
  }
  return failed ? Outcome::Failed : Outcome::Done;
}

}  // namespace

core::Result<std::vector<std::uint8_t>> convert_office_to_pdf(platform::ProcessTree& tree,
                                                              std::span<const std::uint8_t> document,
                                                              const std::filesystem::path& runtime_dir,
                                                              std::string_view format,
                                                              const platform::EnvLookup& environment,
                                                              const ConversionLimits& limits) {
  if (!is_accepted_document(document, format)) return conversion_failure(kNotOfficeFileText);
  const auto script = runtime_dir / kOfficeScriptName;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(script, ignored)) return conversion_failure(kNoOfficeConverterText);

  // Only the listed variables that are set reach the child; the rest of the environment is
  // withheld.
  std::vector<std::string> kept;
  for (const std::string_view name : platform::kConverterEnvironment) {
    if (auto value = environment(name)) kept.push_back(std::string(name) + "=" + *value);
  }
  ConverterProcess process;
  // The clock starts before the spawn, so starting the child counts against the time limit too.
  const core::Deadline deadline(limits.time_limit);
  if (!process.start(tree, runtime_dir / platform::kNodeExecutable,
                     {script.string(), "--chat-preview-" + std::string(format)}, kept, runtime_dir)) {
    return conversion_failure(kNoOfficeConverterText);
  }
  std::vector<std::uint8_t> output;
  int status = -1;
  switch (run_converter(process, document, limits.max_output, deadline, output, status)) {
    case Outcome::TimedOut:
      return conversion_failure(kConversionTimeoutText);
    case Outcome::Failed:
      return conversion_failure(kConversionFailedText);
    case Outcome::Done:
      break;
  }
  if (status != 0) return conversion_failure(kConversionFailedText);
  // Exit status 0 alone is not enough, since a script can end normally after printing something
  // that is not a PDF.
  VELMORA_TRY(validate_pdf_bytes(output));
  return output;
}

}  // namespace velmora::attachments
