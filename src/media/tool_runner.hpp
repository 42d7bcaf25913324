#pragma once
// Running the media tools: a prepared command (program, arguments in order,
// working folder) started without a shell, standard input empty, standard
// output and error captured in full (into anonymous files, so a tool that
// fills one stream never waits on us), and the outcome turned into the
// tool's trimmed output or one error text in a fixed wording:
//   "<label> 调用失败: <system text>"   the tool did not start
//   "<label> 执行失败: <its error output, else its output>"
//   "<label> 执行失败"                  it failed and said nothing
// Every tool runs in a process group of its own and dies with its owner.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::media {

struct ToolCommand {
  // An absolute path, or a bare name looked up on PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path working_directory;  // empty: ours
  // The folders it may change (its job's folders, the output's folder); a
  // tool writes nothing else of the user's but its own /tmp.
  std::vector<std::filesystem::path> writable = {};
};

struct FinishedRun {
  int exit_code = 0;  // -1 when a signal ended the tool
  std::string output;
  std::string errors;
};

class RunningTool {
 public:
  // The system's error text when the tool cannot be started.
  // Started on `tree`, as every tool here.
  static core::Result<std::unique_ptr<RunningTool>> start(platform::ProcessTree& tree, const ToolCommand& command);
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // The finished run once the tool has ended; nothing while it runs.
  core::Result<std::optional<FinishedRun>> poll();
  core::Result<FinishedRun> wait();
  // Ends the tool's whole process group and reaps it.
  void kill();

 private:
  RunningTool(pid_t pid, platform::UniqueFd output, platform::UniqueFd errors);
  // Whether the tool has ended, leaving it unreaped.
  core::Result<bool> ended(bool block);
  FinishedRun collect();

  pid_t pid_;
  platform::UniqueFd output_;
  platform::UniqueFd errors_;
  bool reaped_ = false;
};

// "12.5" from "  12.5\r\n" on success, the error texts above otherwise.
core::Result<std::string> tool_output_result(std::string_view label, const FinishedRun& run);
core::Result<std::string> run_hidden_process(platform::ProcessTree& tree, const ToolCommand& command,
                                             std::string_view label);

// The error text of a tool that could not start.
std::string start_failure(std::string_view label, std::string_view reason);

}  // namespace velmora::media
