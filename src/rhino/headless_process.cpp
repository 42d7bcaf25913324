/*
 * Runs the headless kernel program once for a request and turns its standard output into a
 * JSON-RPC result. start_rhino_headless_process connects two pipes, spawns the child, leaves the
 * pipe traffic to a reader and a writer, and polls for the exit until the deadline. It then ends
 * the process group, joins both helpers and gives the text to interpret_headless_output. The
 * remaining functions tell whether a Rhino build can use this program and where it is installed.
 */
#include "rhino/headless_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/deadline.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "platform/child_pipes.hpp"
#include "platform/spawn.hpp"
#include "rhino/background_model.hpp"
#include "rhino/installation.hpp"

namespace velmora::rhino {

namespace {

constexpr std::string_view kReplyPrefix = "TAVRI_MCP ";
constexpr std::size_t kMaxOutputBytes = 4'194'304;
constexpr std::chrono::milliseconds kPollInterval{30};
constexpr std::string_view kStartFailedText = "无法启动 Rhino 后台进程，请确认 Rhino 和对应的 .NET 桌面运行时已安装。";

struct Pipe {
  platform::UniqueFd read;
  platform::UniqueFd write;
};

core::Result<Pipe> make_pipe() {
  int ends[2];
  // O_CLOEXEC keeps these ends out of unrelated children, which would otherwise hold the pipes
  // open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return core::fail(std::string(kStartFailedText));
  return Pipe{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

}  // namespace

bool rhino9_build_needs_plugin(const platform::FileRegistry& registry, int major) {
  if (major != 9) return false;
  // A missing or unreadable version counts as a build that does not need the plug-in. The
  // comparison is by text, so both spellings of the last part, 9401 and 09401, are listed.
  auto version = registry.read_text(install_key("HKEY_LOCAL_MACHINE", 9), "Version");
  if (!version || !core::is_valid_utf8(*version)) return false;
  const auto trimmed = core::trim_unicode(*version);
  return trimmed == "9.0.26300.9401" || trimmed == "9.0.26300.09401";
}

core::Result<std::filesystem::path> locate_headless_program(const std::filesystem::path& resource_dir, int major) {
  const auto program = resource_dir / "rhino-headless" / std::to_string(major) / "Velmora.Rhino.Headless.exe";
  std::error_code error;
  // With an empty resource folder the path would be relative to the current directory, so it is
  // refused. The error_code overload turns a file system error into "missing" instead of an
  // exception.
  if (resource_dir.empty() || !std::filesystem::is_regular_file(program, error)) {
    return core::fail("安装包缺少 Rhino " + std::to_string(major) + " 后台建模组件，请重新安装桌面客户端。");
  }
  return program;
}

core::Result<core::Json> interpret_headless_output(std::string_view output) {
  // Exactly 4,194,304 bytes are still accepted; one more is refused.
  if (output.size() > kMaxOutputBytes) return core::fail(std::string("Rhino 后台响应过大。"));
  std::optional<std::string_view> reply;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Invalid UTF-8 ahead of the reply ends the search, and later lines are not looked at.
    if (!core::is_valid_utf8(line)) break;
    if (line.size() >= kReplyPrefix.size() && line.starts_with(kReplyPrefix)) {
      reply = line.substr(kReplyPrefix.size());
      break;
    }
  }
  if (!reply) {
    return core::fail(std::string("Rhino 后台进程未能初始化。请确认本机 Rhino 可正常授权，并已安装对应的 .NET 桌面运行时。"));
  }
  auto response = core::parse_json(*reply);
  if (!response) return core::fail(std::string("Rhino 后台没有返回有效结果"));
  return json_rpc_result(*response, "Rhino 后台没有返回结果");
}

core::Result<core::Json> start_rhino_headless_process(platform::ProcessTree& tree, const std::filesystem::path& program,
                                                      const std::filesystem::path& install_folder,
                                                      const std::filesystem::path& working_folder,
                                                      std::string request_line, std::chrono::milliseconds limit) {
  auto input = make_pipe();
  VELMORA_TRY(input);
  auto output = make_pipe();
  VELMORA_TRY(output);
  platform::SpawnRequest spawn;
  spawn.program = program;
  spawn.arguments = {install_folder.string(), working_folder.string()};
  spawn.working_directory = working_folder;
  spawn.streams = {input->read.get(), output->write.get(), -1};
  auto pid = platform::spawn_process(tree, platform::ChildKind::rhino, spawn);
  // The child holds its own copies now; ours would keep the pipes open.
  input->read = platform::UniqueFd();
  output->write = platform::UniqueFd();
  // Checked only after the child's pipe ends are closed, so success and failure both release them.
  if (!pid) return core::fail(std::string(kStartFailedText));

  auto reader = platform::start_child_stdout_reader(std::move(output->read));
  auto writer = platform::start_child_stdin_writer(std::move(request_line), std::move(input->write));
  const core::Deadline deadline(limit);
  bool timed_out = false;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child runs, which leads to the 30 ms sleep below. The exit status
    // is not evaluated; the reply line decides the outcome.
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) break;
    if ((done < 0 && errno != EINTR) || deadline.expired()) {
      platform::kill_process_group(*pid);
      // The killed child still has to be reaped, or it would remain as a zombie.
      while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
      }
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The whole group ends with the program, so nothing it started keeps the pipes open.
  platform::kill_process_group(*pid);
  // The join comes after the group kill, which closes the far ends of the pipes. A write error is
  // ignored because the child may exit without reading the whole request.
  if (writer) (void)writer->join();
  std::string text;
  // A failed read leaves the text empty, which is then reported as a kernel that did not
  // initialise.
  if (reader) {
    if (auto read = reader->join()) text = std::move(*read);
  }
  // A timeout takes precedence over any output that was already read.
  if (timed_out) return core::fail(std::string(kHeadlessTimeoutText));
  return interpret_headless_output(text);
}

}  // namespace velmora::rhino
