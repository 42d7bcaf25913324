/*
 * Runs command-line tools as child processes and returns their exit code and text. Both output
 * streams go to memory files read only after the tool ends, so a talkative tool cannot stall on a
 * full pipe and no reader thread is needed. A RunningTool owns its process until it is reaped,
 * which happens once, through poll, wait or kill.
 */
#include "media/tool_runner.hpp"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"

namespace velmora::media {
namespace {

// Tool output beyond this is not kept (the tools here print a few lines;
// a probe's JSON is a few kilobytes).
constexpr std::size_t kKeptOutputBytes = 16u << 20;

// The tool's writes moved the file offset this descriptor shares, so reading has to start with a
// seek back to 0. A read error returns what was gathered so far.
std::string read_back(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  while (out.size() < kKeptOutputBytes) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  // The last 64 KiB chunk can carry the text past the limit, so the excess is cut.
  if (out.size() > kKeptOutputBytes) out.resize(kKeptOutputBytes);
  return out;
}

}  // namespace

std::string start_failure(std::string_view label, std::string_view reason) {
  return std::string(label) + " 调用失败: " + std::string(reason);
}

RunningTool::RunningTool(pid_t pid, platform::UniqueFd output, platform::UniqueFd errors)
    : pid_(pid), output_(std::move(output)), errors_(std::move(errors)) {}

// Dropping an unfinished tool ends its whole process group; after a reap this does nothing.
RunningTool::~RunningTool() { kill(); }

core::Result<std::unique_ptr<RunningTool>> RunningTool::start(platform::ProcessTree& tree, const ToolCommand& command) {
  std::filesystem::path program = command.program;
  // A bare name such as "ffmpeg" is searched for in PATH, while a program with a folder is used as
  // given.
  if (!program.has_parent_path()) {
    auto found = platform::find_executable_in_path(program.string());
    if (!found) return core::fail(platform::os_error_text(ENOENT));
    program = *found;
  }
  platform::UniqueFd output(::memfd_create("tool-stdout", MFD_CLOEXEC));
  platform::UniqueFd errors(::memfd_create("tool-stderr", MFD_CLOEXEC));
  if (!output || !errors) return core::fail(platform::os_error_text(errno));
  platform::SpawnRequest request;
  request.program = program;
  request.arguments = command.arguments;
  request.working_directory = command.working_directory;
  request.writable = command.writable;
  request.streams = {-1, output.get(), errors.get()};
  auto pid = platform::spawn_process(tree, platform::ChildKind::media_tool, request);
  VELMORA_TRY(pid);
  return std::unique_ptr<RunningTool>(new RunningTool(*pid, std::move(output), std::move(errors)));
}

// Called once the tool has ended but before it is reaped: its process group
// id cannot be reused while the leader is a zombie, so ending the group here
// reaches only what the tool left behind (an engine's helpers).
FinishedRun RunningTool::collect() {
  platform::kill_process_group(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // From here the process id may be reused, so the flag keeps a later kill() from signalling a
  // stranger.
  reaped_ = true;
  FinishedRun run;
  // A tool ended by a signal has no exit code; -1 makes tool_output_result treat it as failed.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = read_back(output_.get());
  run.errors = read_back(errors_.get());
  return run;
}

core::Result<bool> RunningTool::ended(bool block) {
  if (reaped_) return core::fail(std::string("the tool was already reaped"));
  siginfo_t info{};
  // WNOWAIT leaves the ended tool as a zombie for collect() to reap. Without blocking, si_pid
  // stays 0 while it still runs, which is why info starts zeroed.
  const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, options)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return core::fail(platform::os_error_text(errno));
  return info.si_pid != 0;
}

// An empty optional means still running. The finished run is handed out once, and a later poll
// fails.
core::Result<std::optional<FinishedRun>> RunningTool::poll() {
  auto done = ended(false);
  VELMORA_TRY(done);
  if (!*done) return std::optional<FinishedRun>();
  return std::optional<FinishedRun>(collect());
}

core::Result<FinishedRun> RunningTool::wait() {
  auto done = ended(true);
  VELMORA_TRY(done);
  return collect();
}

void RunningTool::kill() {
  if (reaped_) return;
  platform::kill_process_group(pid_);  // before the reap, so the group id is still ours
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

core::Result<std::string> tool_output_result(std::string_view label, const FinishedRun& run) {
  if (run.exit_code == 0) return std::string(core::trim_unicode(core::utf8_lossy(run.output)));
  // Errors are preferred, then normal output, for tools that report failures there.
  std::string said(core::trim_unicode(core::utf8_lossy(run.errors)));
  if (said.empty()) said = std::string(core::trim_unicode(core::utf8_lossy(run.output)));
  if (said.empty()) return core::fail(std::string(label) + " 执行失败");
  return core::fail(std::string(label) + " 执行失败: " + said);
}

core::Result<std::string> run_hidden_process(platform::ProcessTree& tree, const ToolCommand& command,
                                             std::string_view label) {
  auto tool = RunningTool::start(tree, command);
  if (!tool) return core::fail(start_failure(label, tool.error()));
  auto run = (*tool)->wait();
  if (!run) return core::fail(std::string(label) + " 执行失败: " + run.error());
  return tool_output_result(label, *run);
}

}  // namespace velmora::media
